# SPDX-License-Identifier: GPL-3.0-or-later
# The message-thread clock (the level meters' polls). One backend, the
# shipped one: it needs JUCE's message loop only, so tests use it too.
add_library(q480_clock_linux STATIC MessageClock_linux.cpp)
target_include_directories(q480_clock_linux PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(q480_clock_linux PUBLIC q480_juce)
q480_warnings(q480_clock_linux)
