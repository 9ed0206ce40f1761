# SPDX-License-Identifier: GPL-3.0-or-later
# How the build applies the JUCE patches (juce/PatchJuce.cmake), on a small
# stand-in for JUCE's modules folder: CRLF sources, two patches in order.
#   cmake -DQ480_SOURCE_DIR=<tree> -DWORK=<scratch folder> -P PatchJuceTest.cmake
# Fails (FATAL_ERROR) at the first promise broken.
cmake_minimum_required(VERSION 3.22)
include("${Q480_SOURCE_DIR}/juce/PatchJuce.cmake")

set(failures 0)
macro(fail message)
    message(SEND_ERROR "FAILED: ${message}")
    math(EXPR failures "${failures} + 1")
endmacro()

file(REMOVE_RECURSE "${WORK}")
set(modules "${WORK}/modules")
set(patched "${WORK}/patched")
file(MAKE_DIRECTORY "${modules}/juce_demo/sub")
# JUCE ships CRLF; one untouched file beside the touched one.
file(WRITE "${modules}/juce_demo/sub/clock.cpp" "int period()\r\n{\r\n    return 100;\r\n}\r\n")
file(WRITE "${modules}/juce_demo/juce_demo.cpp" "#include \"sub/clock.cpp\"\r\n")

function(write_patch name header old new)
    file(WRITE "${WORK}/${name}" "${header}\n\ndiff --git a/juce_demo/sub/clock.cpp b/juce_demo/sub/clock.cpp
--- a/juce_demo/sub/clock.cpp
+++ b/juce_demo/sub/clock.cpp
@@ -1,4 +1,4 @@
 int period()
 {
-    return ${old};
+    return ${new};
 }
")
endfunction()
write_patch(0001-longer.patch "longer\n\nWaits longer." 100 1000)
write_patch(0002-longest.patch "longest\n\nWaits longer still." 1000 5000)
set(patches "${WORK}/0001-longer.patch" "${WORK}/0002-longest.patch")

# Applied in order, to LF text; the untouched file is copied as it is.
q480_patch_juce("${patched}" "${modules}" ${patches})
file(READ "${patched}/juce_demo/sub/clock.cpp" text)
if(NOT (text STREQUAL "int period()\n{\n    return 5000;\n}\n"))
    fail("both patches applied in order: [${text}]")
endif()
file(READ "${patched}/juce_demo/sub/clock.cpp" hex HEX) # a text read would drop the CRs
if(hex MATCHES "^(..)*0d")
    fail("a patched file kept CRLF ends")
endif()
file(SHA256 "${modules}/juce_demo/juce_demo.cpp" pristine)
file(SHA256 "${patched}/juce_demo/juce_demo.cpp" copied)
if(NOT pristine STREQUAL copied)
    fail("an untouched file is JUCE's, byte for byte")
endif()
if(NOT (EXISTS "${patched}/applied.txt"))
    fail("the applied set is recorded")
endif()
if(EXISTS "${patched}.new")
    fail("the scratch copy is removed")
endif()

# The same set again: nothing is applied, nothing rewritten.
file(TOUCH_NOCREATE "${patched}/juce_demo/sub/clock.cpp")
file(TIMESTAMP "${patched}/juce_demo/sub/clock.cpp" before "%s")
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1.1)
q480_patch_juce("${patched}" "${modules}" ${patches})
file(TIMESTAMP "${patched}/juce_demo/sub/clock.cpp" after "%s")
if(NOT (before STREQUAL after))
    fail("a reconfigure with the same patches rewrote a patched file")
endif()

# A changed patch is applied afresh to a pristine copy (not on top of the
# old result, where its hunk would not apply).
write_patch(0002-longest.patch "longest\n\nWaits longer still." 1000 7000)
q480_patch_juce("${patched}" "${modules}" ${patches})
file(READ "${patched}/juce_demo/sub/clock.cpp" text)
if(NOT (text MATCHES "return 7000;"))
    fail("a changed patch was missed: [${text}]")
endif()

# A hand edit of a patched file is noticed and undone.
file(WRITE "${patched}/juce_demo/sub/clock.cpp" "edited\n")
q480_patch_juce("${patched}" "${modules}" ${patches})
file(READ "${patched}/juce_demo/sub/clock.cpp" text)
if(NOT (text MATCHES "return 7000;"))
    fail("a hand-edited patched file was kept: [${text}]")
endif()

# A patch removed: its change goes.
q480_patch_juce("${patched}" "${modules}" "${WORK}/0001-longer.patch")
file(READ "${patched}/juce_demo/sub/clock.cpp" text)
if(NOT (text MATCHES "return 1000;"))
    fail("a removed patch's change stayed: [${text}]")
endif()

# A patch that does not apply stops the configure and names the patch, the
# file and the hunk; the copy in use is left as it was.
write_patch(0003-stale.patch "stale\n\nAgainst another JUCE." 250 300)
file(WRITE "${WORK}/stale.cmake" "cmake_minimum_required(VERSION 3.22)
include(\"${Q480_SOURCE_DIR}/juce/PatchJuce.cmake\")
q480_patch_juce(\"${patched}\" \"${modules}\" \"${WORK}/0001-longer.patch\" \"${WORK}/0003-stale.patch\")
")
execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK}/stale.cmake" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
    fail("a patch that does not apply let the configure go on")
endif()
if(NOT (out MATCHES "0003-stale.patch does not apply"))
    fail("the failing patch is not named: ${out}")
endif()
if(NOT (out MATCHES "juce_demo/sub/clock.cpp"))
    fail("the file is not named: ${out}")
endif()
if(NOT (out MATCHES "Hunk #1 FAILED"))
    fail("the hunk is not named: ${out}")
endif()
file(READ "${patched}/juce_demo/sub/clock.cpp" text)
if(NOT (text MATCHES "return 1000;"))
    fail("a failed attempt changed the copy in use: [${text}]")
endif()

# A patch of a module JUCE does not have.
file(WRITE "${WORK}/0004-other.patch" "other\n\n--- a/juce_other/x.cpp\n+++ b/juce_other/x.cpp\n@@ -1 +1 @@\n-a\n+b\n")
file(WRITE "${WORK}/other.cmake" "cmake_minimum_required(VERSION 3.22)
include(\"${Q480_SOURCE_DIR}/juce/PatchJuce.cmake\")
q480_patch_juce(\"${patched}\" \"${modules}\" \"${WORK}/0004-other.patch\")
")
execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK}/other.cmake" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT (NOT rc EQUAL 0 AND out MATCHES "juce_other"))
    fail("a patch of a missing module: ${out}")
endif()

file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} promise(s) of the JUCE patch step broken")
endif()
message(STATUS "JUCE patch step: every promise kept")
