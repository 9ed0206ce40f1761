# Control panel: resize + paint of the panel (Google Benchmark), and the time
# from start to the window shown (a script that starts the real program).
find_package(benchmark REQUIRED)
add_executable(bench_panel PanelBench.cpp)
target_link_libraries(bench_panel PRIVATE q480_panel_component q480_hid_virtual q480_presence_virtual benchmark::benchmark)
q480_warnings(bench_panel)
set(Q480_PANEL_PROGRAM "$<TARGET_FILE:q480-control-panel>")
configure_file(PanelStartupBench.sh.in "${CMAKE_CURRENT_BINARY_DIR}/panel_startup.sh.in" @ONLY)
file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/bench_panel_startup" INPUT "${CMAKE_CURRENT_BINARY_DIR}/panel_startup.sh.in"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
