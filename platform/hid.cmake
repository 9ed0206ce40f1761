# SPDX-License-Identifier: GPL-3.0-or-later
# HID access (platform/HidPlatform.h), one backend per library; the program
# picks one at link time.
#   q480_hid_api      the interface only (product code links this)
#   q480_hid_virtual  bound in process to virtual Q480 instances (tests)
find_package(Threads REQUIRED)
add_library(q480_hid_api INTERFACE)
target_include_directories(q480_hid_api INTERFACE "${PROJECT_SOURCE_DIR}")

add_library(q480_hid_virtual STATIC "${CMAKE_CURRENT_LIST_DIR}/HidPlatform_virtual.cpp")
target_link_libraries(q480_hid_virtual PUBLIC q480_hid_api q480_virtual_hid Threads::Threads PRIVATE q480_juce)
q480_warnings(q480_hid_virtual)

# Report descriptor parsing (pure; fuzzed).
add_library(q480_hid_descriptor STATIC "${CMAKE_CURRENT_LIST_DIR}/HidReportDescriptor.cpp")
target_include_directories(q480_hid_descriptor PUBLIC "${PROJECT_SOURCE_DIR}")
q480_warnings(q480_hid_descriptor)

#   q480_hid_linux    hidraw + libudev (shipped)
add_library(q480_hid_linux STATIC "${CMAKE_CURRENT_LIST_DIR}/HidPlatform_linux.cpp")
target_link_libraries(q480_hid_linux PUBLIC q480_hid_api PRIVATE q480_hid_descriptor q480_udev_linux q480_juce PkgConfig::LIBUDEV Threads::Threads)
q480_warnings(q480_hid_linux)
