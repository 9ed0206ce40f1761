# SPDX-License-Identifier: GPL-3.0-or-later
# Device link fuzz targets (clang, -DQ480_BUILD_FUZZ=ON; run by tools/extra-checks.sh).
# The parsers are compiled in directly so that they carry the fuzzer's coverage.
set(q480_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1)

add_executable(fuzz_report_decoder
    "${CMAKE_CURRENT_LIST_DIR}/FuzzReportDecoder.cpp"
    "${PROJECT_SOURCE_DIR}/panel/ReportDecoder.cpp")
target_include_directories(fuzz_report_decoder PRIVATE "${PROJECT_SOURCE_DIR}/panel" "${PROJECT_SOURCE_DIR}/mixer")
target_link_libraries(fuzz_report_decoder PRIVATE q480_protocol)

add_executable(fuzz_hid_report_descriptor
    "${CMAKE_CURRENT_LIST_DIR}/FuzzHidReportDescriptor.cpp"
    "${PROJECT_SOURCE_DIR}/platform/linux/HidReportDescriptor.cpp")
target_include_directories(fuzz_hid_report_descriptor PRIVATE "${PROJECT_SOURCE_DIR}")

foreach(t fuzz_report_decoder fuzz_hid_report_descriptor)
    target_compile_options(${t} PRIVATE ${q480_fuzz_flags})
    target_link_options(${t} PRIVATE ${q480_fuzz_flags})
    q480_warnings(${t})
endforeach()
