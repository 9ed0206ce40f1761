# SPDX-License-Identifier: GPL-3.0-or-later
# The heap's treatment of large blocks (the window's pictures). One backend,
# the shipped one.
add_library(q480_memory_linux STATIC Memory_linux.cpp)
target_include_directories(q480_memory_linux PUBLIC "${PROJECT_SOURCE_DIR}")
q480_warnings(q480_memory_linux)
