# SPDX-License-Identifier: GPL-3.0-or-later
# q480_embed_files(<target> HEADER <name.h> NAMESPACE <ns>
#                  ENTRIES <symbol> <file> [<symbol> <file> ...])
#
# Makes a static library <target> holding each file's bytes as
#   extern const char <ns>::<symbol>[];  extern const int <ns>::<symbol>Size;
# The sources are written at build time by a real custom command that depends on
# the file, so regenerated artwork or a new firmware image is always picked up.
function(q480_embed_files target)
    cmake_parse_arguments(E "" "HEADER;NAMESPACE" "ENTRIES" ${ARGN})
    if(NOT TARGET q480_embed_tool)
        add_executable(q480_embed_tool "${PROJECT_SOURCE_DIR}/tools/embed.cpp")
    endif()
    set(outdir "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded")
    file(MAKE_DIRECTORY "${outdir}")
    set(hdr "// Generated: embedded files.\n#pragma once\nnamespace ${E_NAMESPACE}\n{\n")
    set(sources "")
    list(LENGTH E_ENTRIES n)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
        math(EXPR j "${i} + 1")
        list(GET E_ENTRIES ${i} sym)
        list(GET E_ENTRIES ${j} path)
        string(APPEND hdr "    extern const char ${sym}[];\n    extern const int ${sym}Size;\n")
        set(cpp "${outdir}/${sym}.cpp")
        add_custom_command(OUTPUT "${cpp}"
            COMMAND q480_embed_tool "${path}" "${cpp}" "${E_NAMESPACE}" "${sym}"
            DEPENDS "${path}" q480_embed_tool
            COMMENT "Embedding ${sym}"
            VERBATIM)
        list(APPEND sources "${cpp}")
    endforeach()
    string(APPEND hdr "}\n")
    file(GENERATE OUTPUT "${outdir}/${E_HEADER}" CONTENT "${hdr}")
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${outdir}")
endfunction()
