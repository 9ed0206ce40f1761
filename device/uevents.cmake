# SPDX-License-Identifier: GPL-3.0-or-later
# The test bed's uevent sender (see umockdev/UeventSender.h). It takes the
# place of libumockdev's umockdev_testbed_uevent() in every program that links
# a testbed: the linker is told to look for the function from the start, so
# the sender's definition is taken from this archive before libumockdev (which
# comes after it on the link line) could provide its own.
if(Q480_BUILD_DEMO)
    pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
    add_library(q480_device_uevents_umockdev STATIC ${CMAKE_CURRENT_LIST_DIR}/umockdev/UeventSender.cpp)
    target_include_directories(q480_device_uevents_umockdev PUBLIC ${CMAKE_CURRENT_LIST_DIR}/umockdev)
    target_link_libraries(q480_device_uevents_umockdev PUBLIC PkgConfig::UMOCKDEV ${CMAKE_DL_LIBS})
    target_link_options(q480_device_uevents_umockdev INTERFACE "LINKER:--undefined=umockdev_testbed_uevent")
    q480_warnings(q480_device_uevents_umockdev)
endif()
