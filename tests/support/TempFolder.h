// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh folder under the temporary directory for one test.
//
// getNonexistentChildFile only names a child that does not exist at the
// moment of the call: two test processes that ctest runs side by side both
// get the same name, and then share (and remove) each other's files. mkdtemp
// creates the folder in the same step as it picks the name, so every caller
// gets its own.
#pragma once

#include <juce_core/juce_core.h>

#include <stdlib.h>

#include <string>

namespace q480test
{
// Creates "<temporary folder>/<prefix>-XXXXXX" (mode 0700) and returns it.
// Returns a non-existent file when the folder cannot be created, which the
// caller's own checks then report.
inline juce::File makeTempFolder(const juce::String& prefix)
{
    std::string path = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getChildFile(prefix + "-XXXXXX")
                           .getFullPathName()
                           .toStdString();
    if (mkdtemp(path.data()) == nullptr)
        return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(prefix + "-not-created");
    return juce::File(path);
}
} // namespace q480test
