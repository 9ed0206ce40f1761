# SPDX-License-Identifier: GPL-3.0-or-later
# The loader's DFU download versus dfu-util's, under umockdev (see LoaderVsDfuUtil.cpp).
add_executable(bench_loader_dfu ${CMAKE_CURRENT_LIST_DIR}/LoaderVsDfuUtil.cpp)
target_link_libraries(bench_loader_dfu PRIVATE q480_loader_core q480_device_usb_umockdev q480_firmware)
q480_warnings(bench_loader_dfu)
set_target_properties(bench_loader_dfu PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The real loader's idle cost with its window shown (see LoaderIdleBench.cpp);
# needs an X display.
add_executable(bench_loader_idle ${CMAKE_CURRENT_LIST_DIR}/LoaderIdleBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/RunProgram.cpp)
target_include_directories(bench_loader_idle PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(bench_loader_idle PRIVATE q480_device_usb_umockdev q480_juce)
target_compile_definitions(bench_loader_idle PRIVATE Q480_DFU_LOADER="$<TARGET_FILE:q480-dfu-loader>")
add_dependencies(bench_loader_idle q480-dfu-loader)
q480_warnings(bench_loader_idle)
set_target_properties(bench_loader_idle PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
