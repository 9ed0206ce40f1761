# The panel's drawing parts: look-and-feel and level meter. No display needed.
add_library(q480_panel_ui STATIC Q480LookAndFeel.cpp Q480LevelMeter.cpp)
target_include_directories(q480_panel_ui PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(q480_panel_ui PUBLIC q480_panel_core q480_juce)
q480_warnings(q480_panel_ui)
