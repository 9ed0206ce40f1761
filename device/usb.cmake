# SPDX-License-Identifier: GPL-3.0-or-later
# The USB side of the virtual Q480 (identities, descriptors, DFU 1.1 download,
# fault injection), its umockdev attach library, and the test host program.
add_library(q480_device_usb STATIC
    ${CMAKE_CURRENT_LIST_DIR}/DfuImage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DfuStateMachine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VirtualQ480Usb.cpp)
target_include_directories(q480_device_usb PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q480_device_usb PUBLIC q480_protocol)
q480_warnings(q480_device_usb)

# Only with the test bed:
if(Q480_BUILD_DEMO)
    pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
    add_library(q480_device_usb_umockdev STATIC ${CMAKE_CURRENT_LIST_DIR}/umockdev/UsbBed.cpp)
    target_include_directories(q480_device_usb_umockdev PUBLIC ${CMAKE_CURRENT_LIST_DIR}/umockdev)
    target_link_libraries(q480_device_usb_umockdev PUBLIC q480_device_usb q480_device_uevents_umockdev PRIVATE PkgConfig::UMOCKDEV)
    q480_warnings(q480_device_usb_umockdev)

    # q480-usb-testhost [options] -- command...: owns a testbed with one virtual
    # Q480 and runs the command inside it (see usbhost_main.cpp).
    add_executable(q480-usb-testhost ${CMAKE_CURRENT_LIST_DIR}/umockdev/usbhost_main.cpp)
    target_link_libraries(q480-usb-testhost PRIVATE q480_device_usb_umockdev)
    q480_warnings(q480-usb-testhost)
    set_target_properties(q480-usb-testhost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/device)
endif()
