# SPDX-License-Identifier: GPL-3.0-or-later
# Device presence: arrival latency and the panel's idle CPU with meters
# streaming, against the virtual backends. build/bench/bench_presence
# (run it under xvfb-run to include painting in the CPU figure).
find_package(benchmark REQUIRED)
add_executable(bench_presence "${CMAKE_CURRENT_LIST_DIR}/PresenceBench.cpp"
    "${PROJECT_SOURCE_DIR}/tests/support/XErrorGuard.cpp")
target_link_libraries(bench_presence PRIVATE q480_panel_component q480_hid_virtual q480_services_virtual
    benchmark::benchmark ${CMAKE_DL_LIBS})
target_include_directories(bench_presence PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
q480_warnings(bench_presence)
