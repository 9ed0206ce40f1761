# SPDX-License-Identifier: GPL-3.0-or-later
# Q480_SANITIZE=address builds everything with ASan and UBSan, =thread with TSan.
# Applied globally so that the JUCE library and the tests agree on the runtime.
# Sanitizer builds use -O1 and line tables only (-g1, enough for the reports'
# file:line stacks): that halves the compile time of JUCE's module files under
# ASan against RelWithDebInfo's -O2 -g, which matters on CI's 2 cores.
if(NOT Q480_SANITIZE STREQUAL "none")
    add_compile_options(-O1 -g1)
endif()
if(Q480_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(Q480_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT Q480_SANITIZE STREQUAL "none")
    message(FATAL_ERROR "Q480_SANITIZE must be none, address or thread")
endif()
