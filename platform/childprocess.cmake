# SPDX-License-Identifier: GPL-3.0-or-later
# Child processes (platform/ChildProcess.h): the panel starts the firmware
# loader with it. One backend, the real one; tests use stand-in programs.
add_library(q480_childprocess_linux STATIC "${CMAKE_CURRENT_LIST_DIR}/ChildProcess_linux.cpp")
target_include_directories(q480_childprocess_linux PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(q480_childprocess_linux PUBLIC q480_juce)
q480_warnings(q480_childprocess_linux)
