# SPDX-License-Identifier: GPL-3.0-or-later
# Program presence on Linux: one running instance per user with the
# hand-over of a later start's command line, the X display check, and the
# quit signals.
find_package(Threads REQUIRED)
add_library(q480_instance STATIC
    "${CMAKE_CURRENT_LIST_DIR}/InstanceChannel_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/Display_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/QuitSignals_linux.cpp")
target_include_directories(q480_instance PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(q480_instance PUBLIC q480_juce Threads::Threads ${CMAKE_DL_LIBS})
q480_warnings(q480_instance)
