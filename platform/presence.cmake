# SPDX-License-Identifier: GPL-3.0-or-later
# Device presence, power, audio devices and sample rate, login item.
# Each facility has an interface header and two backends, each in its own
# library: *_linux (shipped) and *_virtual (in-process stand-in for tests).
# A program links exactly one backend per facility; the interface's create*()
# function (and the login-item functions) come from it.

find_package(Threads REQUIRED)

add_library(q480_presence_api INTERFACE)
target_include_directories(q480_presence_api INTERFACE "${PROJECT_SOURCE_DIR}")
target_link_libraries(q480_presence_api INTERFACE q480_juce)

function(q480_presence_backend name)
    add_library(${name} STATIC ${ARGN})
    target_link_libraries(${name} PUBLIC q480_presence_api)
    q480_warnings(${name})
endfunction()

q480_presence_backend(q480_login_linux LoginItem_linux.cpp)
target_link_libraries(q480_login_linux PRIVATE q480_childprocess_linux q480_safefile_linux)
q480_presence_backend(q480_login_virtual LoginItem_virtual.cpp)
q480_presence_backend(q480_usb_virtual UsbNotices_virtual.cpp)
q480_presence_backend(q480_power_virtual PowerNotices_virtual.cpp)
q480_presence_backend(q480_audio_virtual AudioDevices_virtual.cpp)
target_link_libraries(q480_audio_virtual PRIVATE Threads::Threads)

add_library(q480_presence_virtual INTERFACE)
target_link_libraries(q480_presence_virtual INTERFACE
    q480_usb_virtual q480_power_virtual q480_audio_virtual q480_login_virtual)

q480_presence_backend(q480_usb_linux UsbNotices_linux.cpp)
target_link_libraries(q480_usb_linux PRIVATE PkgConfig::LIBUDEV q480_udev_linux)

pkg_check_modules(LIBPIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
q480_presence_backend(q480_audio_linux AudioDevices_linux.cpp AudioDevices_linux_pipewire.cpp)
target_link_libraries(q480_audio_linux PRIVATE PkgConfig::LIBUDEV PkgConfig::LIBPIPEWIRE Threads::Threads)

pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# An sd-bus connection served on the message loop (power notices, status item).
q480_presence_backend(q480_bus_linux BusOnMessageLoop_linux.cpp)
target_link_libraries(q480_bus_linux PUBLIC PkgConfig::LIBSYSTEMD)
q480_presence_backend(q480_power_linux PowerNotices_linux.cpp)
target_link_libraries(q480_power_linux PRIVATE q480_bus_linux PkgConfig::LIBSYSTEMD)

add_library(q480_presence_linux INTERFACE)
target_link_libraries(q480_presence_linux INTERFACE
    q480_usb_linux q480_power_linux q480_audio_linux q480_login_linux)
