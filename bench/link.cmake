# SPDX-License-Identifier: GPL-3.0-or-later
# Device link benchmarks (./q480 bench runs every bench_* here).
find_package(benchmark REQUIRED)

add_executable(bench_link "${CMAKE_CURRENT_LIST_DIR}/LinkBench.cpp")
target_link_libraries(bench_link PRIVATE q480_panel_link q480_hid_virtual benchmark::benchmark)
q480_warnings(bench_link)

# Restarts itself under umockdev-wrapper, like the system tests.
add_executable(bench_link_hidraw "${CMAKE_CURRENT_LIST_DIR}/LinkHidrawBench.cpp"
    "${PROJECT_SOURCE_DIR}/tests/link/UmockdevReexec.cpp")
target_link_libraries(bench_link_hidraw PRIVATE q480_panel_link q480_hid_linux q480_device_hid_umockdev benchmark::benchmark)
q480_warnings(bench_link_hidraw)

# The reader thread's own cost over hidraw, on umockdev's emulated node and on
# a plain one; restarts itself under umockdev-wrapper.
add_executable(bench_reader_hidraw "${CMAKE_CURRENT_LIST_DIR}/ReaderBench.cpp"
    "${PROJECT_SOURCE_DIR}/tests/link/UmockdevReexec.cpp")
target_link_libraries(bench_reader_hidraw PRIVATE q480_panel_link q480_hid_linux q480_device_hid_umockdev)
q480_warnings(bench_reader_hidraw)
