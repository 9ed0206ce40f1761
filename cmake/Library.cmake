# SPDX-License-Identifier: GPL-3.0-or-later
# q480_library(<name> <source>... [PUBLIC <lib>...] [PRIVATE <lib>...]):
# a static library of our own code. Sources are relative to the calling
# folder; users include its headers from the project root ("folder/File.h");
# it builds with the project's warnings.
function(q480_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE")
    add_library(${name} STATIC ${arg_UNPARSED_ARGUMENTS})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
    q480_warnings(${name})
endfunction()
