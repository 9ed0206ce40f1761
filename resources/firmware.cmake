# SPDX-License-Identifier: GPL-3.0-or-later
# The firmware image the loader carries (KPXBIN::temp_binary_data_1 in
# LoaderBinaryData.h). It is generated, byte for byte the same on every build,
# in the format the virtual Q480 checks (device/DfuImage.h), carrying the
# expected firmware version (the project's major.minor). The loader sends
# 46,336 bytes; the build fails on a shorter image.
set(Q480_FIRMWARE_MIN_SIZE 46336)
set(Q480_FIRMWARE_IMAGE "${CMAKE_CURRENT_BINARY_DIR}/firmware/q480-firmware-${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.bin")

add_executable(q480_make_firmware
    ${CMAKE_CURRENT_LIST_DIR}/firmware/make_firmware.cpp
    ${PROJECT_SOURCE_DIR}/device/DfuImage.cpp)
target_include_directories(q480_make_firmware PRIVATE ${PROJECT_SOURCE_DIR}/device)
target_link_libraries(q480_make_firmware PRIVATE q480_protocol)
q480_warnings(q480_make_firmware)

add_custom_command(OUTPUT "${Q480_FIRMWARE_IMAGE}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/firmware"
    COMMAND q480_make_firmware ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${Q480_FIRMWARE_MIN_SIZE} "${Q480_FIRMWARE_IMAGE}"
    COMMAND ${CMAKE_COMMAND} -DFILE=${Q480_FIRMWARE_IMAGE} -DMIN=${Q480_FIRMWARE_MIN_SIZE}
            -P ${CMAKE_CURRENT_LIST_DIR}/firmware/CheckSize.cmake
    DEPENDS q480_make_firmware ${CMAKE_CURRENT_LIST_DIR}/firmware/CheckSize.cmake
    COMMENT "Generating the firmware image"
    VERBATIM)
add_custom_target(q480_firmware_image DEPENDS "${Q480_FIRMWARE_IMAGE}")

q480_embed_files(q480_firmware HEADER LoaderBinaryData.h NAMESPACE KPXBIN
    ENTRIES temp_binary_data_1 "${Q480_FIRMWARE_IMAGE}")
set(Q480_FIRMWARE_IMAGE "${Q480_FIRMWARE_IMAGE}" CACHE INTERNAL "The carried firmware image")
