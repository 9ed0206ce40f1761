# SPDX-License-Identifier: GPL-3.0-or-later
# q480_warnings(target): our own code builds clean with -Wall -Wextra.
# JUCE's module sources are compiled in the juce/ library without these.
function(q480_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
    if(Q480_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
option(Q480_WERROR "Treat warnings in our own code as errors" OFF)
