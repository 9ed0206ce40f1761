# SPDX-License-Identifier: GPL-3.0-or-later
# Install-time step (cmake --install): writes the launchers in <prefix>/bin and
# the desktop entries, which name the installed programs by their full path.
# Expects Q480_PACKAGING_DIR (this folder) and the install folders
# Q480_PROGRAM_DIR, Q480_BINDIR, Q480_DATADIR (relative to the prefix, or
# absolute).

# Inside double quotes in a shell script or a desktop entry's Exec, these four
# need a backslash.
function(q480_double_quoted out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "$" "\\$" text "${text}")
    string(REPLACE "`" "\\`" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(q480_full out dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
q480_full(q480_programs "${Q480_PROGRAM_DIR}")
q480_full(q480_bin "${Q480_BINDIR}")
q480_full(q480_data "${Q480_DATADIR}")

foreach(program q480-control-panel q480-dfu-loader q480ctl)
    q480_double_quoted(Q480_TARGET "${q480_programs}/${program}")
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" Q480_TARGET "${Q480_TARGET}")
    set(launcher "$ENV{DESTDIR}${q480_bin}/${program}")
    message(STATUS "Installing: ${launcher}")
    configure_file("${Q480_PACKAGING_DIR}/launcher.sh.in" "${launcher}" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${launcher}")
endforeach()

# Exec values are desktop-entry strings: the quoted path with each backslash
# doubled once more.
q480_double_quoted(exec_panel "${q480_bin}/q480-control-panel")
q480_double_quoted(exec_loader "${q480_bin}/q480-dfu-loader")
string(REPLACE "\\" "\\\\" Q480_EXEC_PANEL "${exec_panel}")
string(REPLACE "\\" "\\\\" Q480_EXEC_LOADER "${exec_loader}")
foreach(entry q480-control-panel q480-dfu-loader)
    set(file "$ENV{DESTDIR}${q480_data}/applications/${entry}.desktop")
    message(STATUS "Installing: ${file}")
    configure_file("${Q480_PACKAGING_DIR}/${entry}.desktop.in" "${file}" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
endforeach()
