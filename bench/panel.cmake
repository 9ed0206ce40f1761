# SPDX-License-Identifier: GPL-3.0-or-later
# Control panel: resize + paint of the panel (Google Benchmark), and the time
# from start to the window shown (a script that starts the real program).
find_package(benchmark REQUIRED)
add_executable(bench_panel PanelBench.cpp "${PROJECT_SOURCE_DIR}/tests/support/XErrorGuard.cpp")
target_link_libraries(bench_panel PRIVATE q480_panel_component q480_hid_virtual q480_services_virtual benchmark::benchmark
    ${CMAKE_DL_LIBS})
q480_warnings(bench_panel)
set(Q480_PANEL_PROGRAM "$<TARGET_FILE:q480-control-panel>")
configure_file(PanelStartupBench.sh.in "${CMAKE_CURRENT_BINARY_DIR}/panel_startup.sh.in" @ONLY)
file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/bench_panel_startup" INPUT "${CMAKE_CURRENT_BINARY_DIR}/panel_startup.sh.in"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The real program under umockdev (restarts itself under the preload); needs
# an X display.
find_package(X11 REQUIRED)
add_executable(bench_panel_process PanelProcessBench.cpp)
target_link_libraries(bench_panel_process PRIVATE q480_demo_rig X11::X11)
target_compile_definitions(bench_panel_process PRIVATE Q480_PANEL_EXECUTABLE="$<TARGET_FILE:q480-control-panel>")
add_dependencies(bench_panel_process q480-control-panel)
q480_warnings(bench_panel_process)
