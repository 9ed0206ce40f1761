# SPDX-License-Identifier: GPL-3.0-or-later
# The panel's pictures: drawn at build time by q480_artwork (JUCE Graphics, no
# display needed) and embedded as KPXBIN::temp_binary_data_N in q480_panel_images
# (header "PanelBinaryData.h"). Pictures 0-11 are the front panel in three sizes,
# 12 the About picture, 16 the maker's emblem.
add_executable(q480_artwork
    artwork/GenerateArtwork.cpp
    artwork/PanelArtwork.cpp
    artwork/AboutArtwork.cpp
    artwork/Drawing.cpp)
target_link_libraries(q480_artwork PRIVATE q480_juce)
q480_warnings(q480_artwork)

set(q480_artwork_dir "${CMAKE_CURRENT_BINARY_DIR}/artwork")
set(q480_artwork_numbers 0 1 2 3 4 5 6 7 8 9 10 11 12 16)
set(q480_artwork_pngs "")
foreach(n IN LISTS q480_artwork_numbers)
    list(APPEND q480_artwork_pngs "${q480_artwork_dir}/panel_${n}.png")
endforeach()

# The About picture shows the build's addresses and phone number. They are kept
# in a file that is rewritten only when they change, so that a changed cache
# value redraws the pictures with any generator.
file(CONFIGURE OUTPUT "${q480_artwork_dir}/about_texts.txt"
    CONTENT "${Q480_DOWNLOAD_PAGE_ADDRESS}\n${Q480_CONTACT_PAGE_ADDRESS}\n${Q480_SUPPORT_PHONE}\n")

add_custom_command(OUTPUT ${q480_artwork_pngs}
    COMMAND q480_artwork "${q480_artwork_dir}"
            "${Q480_DOWNLOAD_PAGE_ADDRESS}" "${Q480_CONTACT_PAGE_ADDRESS}" "${Q480_SUPPORT_PHONE}"
    DEPENDS q480_artwork "${q480_artwork_dir}/about_texts.txt"
    COMMENT "Drawing the panel's pictures"
    VERBATIM)

set(q480_artwork_entries "")
foreach(n IN LISTS q480_artwork_numbers)
    list(APPEND q480_artwork_entries temp_binary_data_${n} "${q480_artwork_dir}/panel_${n}.png")
endforeach()
q480_embed_files(q480_panel_images HEADER PanelBinaryData.h NAMESPACE KPXBIN ENTRIES ${q480_artwork_entries})

# The maker's emblem alone, for the loader's window icon: the loader carries
# the firmware under KPXBIN names of its own, which the panel's pictures must
# not meet in one program.
q480_embed_files(q480_loader_icon HEADER LoaderIcon.h NAMESPACE LoaderIcon
    ENTRIES emblem "${q480_artwork_dir}/panel_16.png")
# The pictures are drawn by the rule of q480_panel_images.
add_dependencies(q480_loader_icon q480_panel_images)
