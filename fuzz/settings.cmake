# SPDX-License-Identifier: GPL-3.0-or-later
# The settings file reader (clang, -DQ480_BUILD_FUZZ=ON; run by tools/extra-checks.sh).
add_executable(fuzz_settings_xml
    "${CMAKE_CURRENT_LIST_DIR}/FuzzSettingsXml.cpp"
    "${PROJECT_SOURCE_DIR}/panel/SettingsXml.cpp")
target_include_directories(fuzz_settings_xml PRIVATE "${PROJECT_SOURCE_DIR}/panel")
target_compile_options(fuzz_settings_xml PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1)
target_link_options(fuzz_settings_xml PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1)
q480_warnings(fuzz_settings_xml)
