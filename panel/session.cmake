# SPDX-License-Identifier: GPL-3.0-or-later
# The panel's session with the interface apart from any window: the record,
# the settings store, the reader, the notices, arrival and removal, the rate,
# the firmware check and apply. No display: the tests link it without a
# window. The platform backends are the final program's choice, as for
# q480_panel_link (link them after this library).
#
# One set of objects in two libraries: q480_panel_session alone, and inside
# q480_panel_component, whose users link the backends after it and so keep
# their link lines.
add_library(q480_panel_session_objects OBJECT PanelSession.cpp RegisterDeviceCallBacks.cpp WindowHandOver.cpp)
target_include_directories(q480_panel_session_objects PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(q480_panel_session_objects PUBLIC q480_panel_link q480_settings q480_mixer q480_services_api)
q480_warnings(q480_panel_session_objects)

add_library(q480_panel_session STATIC)
target_link_libraries(q480_panel_session PUBLIC q480_panel_session_objects)
