# SPDX-License-Identifier: GPL-3.0-or-later
# The loader's DFU download versus dfu-util's, under umockdev (see LoaderVsDfuUtil.cpp).
add_executable(bench_loader_dfu ${CMAKE_CURRENT_LIST_DIR}/LoaderVsDfuUtil.cpp)
target_link_libraries(bench_loader_dfu PRIVATE q480_loader_core q480_umockdev_usb q480_firmware)
q480_warnings(bench_loader_dfu)
set_target_properties(bench_loader_dfu PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
