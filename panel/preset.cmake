# SPDX-License-Identifier: GPL-3.0-or-later
# The mixer's keys with their ranges and the preset file format: shared by
# the settings store, the panel and q480ctl. No display, no device.
add_library(q480_mixer_keys STATIC MixerKeys.cpp MixerPreset.cpp PanelRequest.cpp)
target_include_directories(q480_mixer_keys PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(q480_mixer_keys PUBLIC q480_panel_core q480_protocol PRIVATE q480_hid_api q480_safefile_linux)
q480_warnings(q480_mixer_keys)
