# SPDX-License-Identifier: GPL-3.0-or-later
# The programs' desktop icons (hicolor theme tree, installed by packaging/):
# the badge drawn at each size, and as SVG from the same measures.
add_executable(q480_icons "${CMAKE_CURRENT_LIST_DIR}/icons/GenerateIcons.cpp" "${CMAKE_CURRENT_LIST_DIR}/artwork/Drawing.cpp")
target_include_directories(q480_icons PRIVATE "${CMAKE_CURRENT_LIST_DIR}/artwork")
target_link_libraries(q480_icons PRIVATE q480_juce)
q480_warnings(q480_icons)
set(Q480_ICON_DIR "${CMAKE_CURRENT_BINARY_DIR}/icons" CACHE INTERNAL "hicolor tree of the programs' icons")
add_custom_command(OUTPUT "${Q480_ICON_DIR}/stamp"
    COMMAND q480_icons "${Q480_ICON_DIR}"
    COMMAND ${CMAKE_COMMAND} -E touch "${Q480_ICON_DIR}/stamp"
    DEPENDS q480_icons
    COMMENT "Drawing the desktop icons"
    VERBATIM)
add_custom_target(q480_desktop_icons ALL DEPENDS "${Q480_ICON_DIR}/stamp")
