# SPDX-License-Identifier: GPL-3.0-or-later
# The firmware loader: its logic (USB scan, download, update flow) in a library
# the tests link without a display and without GUI code, the window on top of
# it, and the program q480-dfu-loader (build/lib/q480/, beside the panel, as
# installed).
add_library(q480_loader_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/dfuengine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DfuUpdateFlow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeviceReading.cpp)
target_include_directories(q480_loader_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q480_loader_core PUBLIC q480_protocol q480_juce q480_inhibit_linux q480_clock_linux q480_usbwatch_linux PkgConfig::LIBUSB)
q480_warnings(q480_loader_core)

# The window: renders the flow, runs the download in its progress window.
add_library(q480_loader_window STATIC
    ${CMAKE_CURRENT_LIST_DIR}/MainComponent2.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DfuDownloadTask.cpp)
target_link_libraries(q480_loader_window PUBLIC q480_loader_core PRIVATE q480_firmware)
q480_warnings(q480_loader_window)

# The terminal view of the same flow (q480-dfu-loader --text): no GUI code.
add_library(q480_loader_text STATIC
    ${CMAKE_CURRENT_LIST_DIR}/DfuTextRun.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextMode.cpp)
target_link_libraries(q480_loader_text PUBLIC q480_loader_core PRIVATE q480_firmware q480_instance_linux q480_mixer
                                                                     q480_childprocess_linux q480_terminal_linux)
q480_warnings(q480_loader_text)

add_executable(q480-dfu-loader ${CMAKE_CURRENT_LIST_DIR}/Main.cpp)
target_link_libraries(q480-dfu-loader PRIVATE q480_loader_window q480_loader_text q480_instance_linux q480_a11y_linux q480_loader_icon)
q480_warnings(q480-dfu-loader)
set_target_properties(q480-dfu-loader PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/q480)
