# SPDX-License-Identifier: GPL-3.0-or-later
# The control panel program: build/lib/q480/q480-control-panel, in one folder
# with the loader as installed (<libexecdir>/q480/), so that the panel finds
# the loader beside itself in the build tree too.
add_executable(q480-control-panel Main.cpp)
target_link_libraries(q480-control-panel PRIVATE q480_panel_component q480_instance_linux q480_hid_linux q480_services_linux q480_a11y_linux)
q480_warnings(q480-control-panel)
set_target_properties(q480-control-panel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/q480)
