# SPDX-License-Identifier: GPL-3.0-or-later
# Settings store, window rules and command-line rule of the control panel:
# logic only, no window, so the tests link it without a display.
add_library(q480_settings STATIC
    MixerSettings.cpp
    SettingsXml.cpp
    WindowPosition.cpp
    KPXBorderBoundsConstrainer.cpp
    PanelCommandLine.cpp)
target_include_directories(q480_settings PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(q480_settings PUBLIC q480_mixer PRIVATE q480_safefile_linux)
q480_warnings(q480_settings)
