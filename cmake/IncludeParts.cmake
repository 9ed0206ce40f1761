# SPDX-License-Identifier: GPL-3.0-or-later
# q480_include_parts([<name>...]): includes the calling folder's parts, the
# *.cmake files beside its CMakeLists.txt. Each folder keeps one file per
# concern so that each can grow on its own.
#   without names: every *.cmake file there, in name order (a new file is
#                  picked up on the next build);
#   with names:    <name>.cmake for each, in the order given, for a folder
#                  whose parts build on each other; a missing part and a part
#                  left out of the list are errors.
# A macro, so that the parts run in the folder's own scope.
macro(q480_include_parts)
    file(GLOB _q480_parts CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
    list(SORT _q480_parts)
    if(${ARGC} GREATER 0)
        set(_q480_listed "")
        foreach(_q480_name IN ITEMS ${ARGN})
            list(APPEND _q480_listed "${CMAKE_CURRENT_SOURCE_DIR}/${_q480_name}.cmake")
        endforeach()
        foreach(_q480_part IN LISTS _q480_parts)
            if(NOT _q480_part IN_LIST _q480_listed)
                message(FATAL_ERROR "${_q480_part} is not in the q480_include_parts() list of ${CMAKE_CURRENT_LIST_FILE}")
            endif()
        endforeach()
        foreach(_q480_part IN LISTS _q480_listed)
            if(NOT EXISTS "${_q480_part}")
                message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE} lists ${_q480_part}, which does not exist")
            endif()
        endforeach()
        set(_q480_parts ${_q480_listed})
    endif()
    foreach(_q480_part IN LISTS _q480_parts)
        include("${_q480_part}")
    endforeach()
endmacro()
