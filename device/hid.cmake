# SPDX-License-Identifier: GPL-3.0-or-later
# The virtual Q480, HID side: the device's mixer behind the HID control
# interface, independent of how it is attached (in-process backend, umockdev).
find_package(Threads REQUIRED)
add_library(q480_device_hid STATIC "${CMAKE_CURRENT_LIST_DIR}/VirtualQ480Hid.cpp")
target_include_directories(q480_device_hid PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(q480_device_hid PUBLIC q480_protocol Threads::Threads)
q480_warnings(q480_device_hid)

# The same model at the kernel boundary through umockdev (system tests, demo).
if(Q480_BUILD_DEMO)
    pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
    add_library(q480_device_hid_umockdev STATIC "${CMAKE_CURRENT_LIST_DIR}/umockdev/hidUmockdevQ480.cpp")
    target_include_directories(q480_device_hid_umockdev PUBLIC "${CMAKE_CURRENT_LIST_DIR}/umockdev")
    target_link_libraries(q480_device_hid_umockdev PUBLIC q480_device_hid q480_device_uevents_umockdev PkgConfig::UMOCKDEV)
    q480_warnings(q480_device_hid_umockdev)
endif()
