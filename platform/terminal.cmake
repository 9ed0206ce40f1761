# SPDX-License-Identifier: GPL-3.0-or-later
# The standard streams of a terminal program (platform/Terminal.h): the
# loader's text mode. One backend, the real one.
add_library(q480_terminal_linux STATIC "${CMAKE_CURRENT_LIST_DIR}/Terminal_linux.cpp")
target_include_directories(q480_terminal_linux PUBLIC "${PROJECT_SOURCE_DIR}")
q480_warnings(q480_terminal_linux)
