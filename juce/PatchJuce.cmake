# SPDX-License-Identifier: GPL-3.0-or-later
# q480_patch_juce(<patched dir> <modules dir> <patch>...): the JUCE modules
# the patches touch, copied from <modules dir> into <patched dir> with the
# patches applied in the order given (GNU patch, -p1 --fuzz=0, paths as
# juce_<module>/<file>; a patch changes files JUCE has, it adds none). The
# modules' targets then compile from that copy (q480_use_patched_module).
#
# Configure time, not build time: a patch that does not apply stops the
# configure and names the patch, the file and the hunk. The copy is made in
# a scratch folder and then synchronised into <patched dir> file by file, only
# where the content differs, so a reconfigure rebuilds exactly what a changed
# patch changed. <patched dir>/applied.txt records the JUCE source, this file,
# the patches and the patched results (SHA-256 each): when none of it changed,
# the copy is left as it is; anything else (a patch edited, added or removed,
# another JUCE, a patched file edited by hand) applies the whole set afresh to
# a pristine copy, so no patch is ever applied twice.
#
# JUCE's sources have CRLF line ends. The files a patch touches are given LF
# ends before the patches apply, so that a patch is a readable diff of the
# lines it changes.
find_program(Q480_PATCH_EXECUTABLE patch)
if(NOT Q480_PATCH_EXECUTABLE)
    message(FATAL_ERROR "JUCE patches: the program `patch` is needed (Debian package patch)")
endif()

function(q480_patch_juce patched_dir sources_dir)
    set(patches ${ARGN})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})

    # The files each patch touches, and the JUCE modules they lie in.
    set(touched "")
    foreach(p IN LISTS patches)
        file(STRINGS "${p}" targets REGEX "^\\+\\+\\+ b/")
        if(NOT targets)
            message(FATAL_ERROR "JUCE patch ${p} changes no file (no \"+++ b/\" line)")
        endif()
        foreach(t IN LISTS targets)
            string(REGEX REPLACE "^\\+\\+\\+ b/([^\t]*).*" "\\1" t "${t}")
            list(APPEND touched "${t}")
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES touched)
    list(SORT touched)
    set(modules "")
    foreach(t IN LISTS touched)
        string(REGEX REPLACE "/.*" "" m "${t}")
        list(APPEND modules "${m}")
    endforeach()
    list(REMOVE_DUPLICATES modules)

    foreach(m IN LISTS modules)
        if(NOT IS_DIRECTORY "${sources_dir}/${m}")
            message(FATAL_ERROR "JUCE patches: the patches change ${m}, which ${sources_dir} does not have")
        endif()
    endforeach()

    # What the copy must be made from and must hold.
    file(SHA256 "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" step)
    set(record "JUCE ${JUCE_VERSION} at ${sources_dir}\nstep ${step}\n")
    foreach(p IN LISTS patches)
        file(SHA256 "${p}" sum)
        get_filename_component(name "${p}" NAME)
        string(APPEND record "patch ${sum} ${name}\n")
    endforeach()
    set(stamp "${patched_dir}/applied.txt")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" previous)
        set(results "")
        foreach(t IN LISTS touched)
            set(sum "missing")
            if(EXISTS "${patched_dir}/${t}")
                file(SHA256 "${patched_dir}/${t}" sum)
            endif()
            string(APPEND results "result ${sum} ${t}\n")
        endforeach()
        if(previous STREQUAL "${record}${results}")
            file(REMOVE_RECURSE "${patched_dir}.new") # a failed attempt's rejects
            return()
        endif()
    endif()

    # A pristine copy, the touched files with LF ends, then the patches.
    set(scratch "${patched_dir}.new")
    file(REMOVE_RECURSE "${scratch}")
    foreach(m IN LISTS modules)
        file(COPY "${sources_dir}/${m}" DESTINATION "${scratch}")
    endforeach()
    foreach(t IN LISTS touched)
        if(NOT EXISTS "${scratch}/${t}")
            message(FATAL_ERROR "JUCE patches: ${t} is not in JUCE ${JUCE_VERSION} (${sources_dir})")
        endif()
        file(READ "${scratch}/${t}" text) # a text read drops the CRs
        file(WRITE "${scratch}/${t}" "${text}")
    endforeach()
    foreach(p IN LISTS patches)
        execute_process(
            COMMAND "${Q480_PATCH_EXECUTABLE}" -p1 --fuzz=0 --batch --no-backup-if-mismatch -i "${p}"
            WORKING_DIRECTORY "${scratch}"
            RESULT_VARIABLE rc
            OUTPUT_VARIABLE out
            ERROR_VARIABLE out)
        if(NOT rc EQUAL 0)
            get_filename_component(name "${p}" NAME)
            message(FATAL_ERROR "JUCE patch ${name} does not apply to JUCE ${JUCE_VERSION} (${sources_dir}):\n"
                "${out}"
                "The rejected hunks are in ${scratch} (*.rej). juce/README.md says how to carry the patches to another JUCE.")
        endif()
    endforeach()

    # Into place, file by file: an unchanged file keeps its time stamp.
    file(GLOB_RECURSE wanted RELATIVE "${scratch}" "${scratch}/*")
    file(GLOB_RECURSE present RELATIVE "${patched_dir}" "${patched_dir}/*")
    foreach(f IN LISTS present)
        if(NOT f IN_LIST wanted)
            file(REMOVE "${patched_dir}/${f}")
        endif()
    endforeach()
    foreach(f IN LISTS wanted)
        get_filename_component(dir "${patched_dir}/${f}" DIRECTORY)
        file(MAKE_DIRECTORY "${dir}")
        file(COPY_FILE "${scratch}/${f}" "${patched_dir}/${f}" ONLY_IF_DIFFERENT RESULT failed)
        if(failed)
            message(FATAL_ERROR "JUCE patches: cannot write ${patched_dir}/${f}: ${failed}")
        endif()
    endforeach()
    file(REMOVE_RECURSE "${scratch}")

    set(results "")
    foreach(t IN LISTS touched)
        file(SHA256 "${patched_dir}/${t}" sum)
        string(APPEND results "result ${sum} ${t}\n")
    endforeach()
    file(WRITE "${stamp}" "${record}${results}")
    list(LENGTH patches count)
    message(STATUS "JUCE patches: ${count} applied to ${patched_dir}")
endfunction()

# The module's target compiles from the patched copy (only modules a patch
# touched have one).
function(q480_use_patched_module patched_dir module)
    if(EXISTS "${patched_dir}/${module}/${module}.cpp")
        set_target_properties(${module} PROPERTIES INTERFACE_SOURCES "${patched_dir}/${module}/${module}.cpp")
    endif()
endfunction()
