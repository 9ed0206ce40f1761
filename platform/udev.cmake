# SPDX-License-Identifier: GPL-3.0-or-later
# The one udev monitor of the Linux backends on the message thread
# (platform/UdevEvents_linux.h).
add_library(q480_udev_linux STATIC "${CMAKE_CURRENT_LIST_DIR}/UdevEvents_linux.cpp")
target_include_directories(q480_udev_linux PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(q480_udev_linux PRIVATE q480_juce PkgConfig::LIBUDEV)
q480_warnings(q480_udev_linux)
