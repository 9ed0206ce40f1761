# SPDX-License-Identifier: GPL-3.0-or-later
# The USB bus watch of a worker thread (the loader's search). One backend, the
# shipped one: it works under umockdev, where the loader is tested.
add_library(q480_usbwatch_linux STATIC UsbBusWatch_linux.cpp)
target_include_directories(q480_usbwatch_linux PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(q480_usbwatch_linux PRIVATE PkgConfig::LIBUDEV)
q480_warnings(q480_usbwatch_linux)
