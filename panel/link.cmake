# SPDX-License-Identifier: GPL-3.0-or-later
# Device link: report decoding (pure, no JUCE), the command protocol, the HID
# transport and the HID reader thread. The HID backend is chosen by the final
# program: link q480_hid_linux or q480_hid_virtual after q480_panel_link.
add_library(q480_report_decoder STATIC "${CMAKE_CURRENT_LIST_DIR}/ReportDecoder.cpp")
target_include_directories(q480_report_decoder PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(q480_report_decoder PUBLIC q480_mixer)
q480_warnings(q480_report_decoder)

add_library(q480_panel_link STATIC
    "${CMAKE_CURRENT_LIST_DIR}/DeviceProtocol.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/HidTransport.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/MyHIDThread.cpp")
target_link_libraries(q480_panel_link PUBLIC q480_mixer q480_report_decoder q480_hid_api)
q480_warnings(q480_panel_link)
