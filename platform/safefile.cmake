# SPDX-License-Identifier: GPL-3.0-or-later
# The safe file module (platform/SafeFile.h): bounded reads and whole,
# synced replaces of the settings file, presets and the login entry. One
# backend, the real one; its tests use real temporary folders.
add_library(q480_safefile_linux STATIC "${CMAKE_CURRENT_LIST_DIR}/SafeFile_linux.cpp")
target_include_directories(q480_safefile_linux PUBLIC "${PROJECT_SOURCE_DIR}")
q480_warnings(q480_safefile_linux)
