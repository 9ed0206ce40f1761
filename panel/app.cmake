# The control panel program: build/panel/q480-control-panel.
if(TARGET q480_panel_component AND TARGET q480_instance)
    add_executable(q480-control-panel Main.cpp)
    target_link_libraries(q480-control-panel PRIVATE q480_panel_component q480_instance q480_hid_linux q480_presence_linux)
    q480_warnings(q480-control-panel)
endif()
