// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <juce_core/juce_core.h>

#include <optional>

// A start with "/default" or "/defaults" restores the default settings and
// shows the panel. The whole command line (all arguments joined) must be one
// of the two words, in any case; "/default x" is a normal start.
bool isRestoreDefaultsCommandLine(const juce::String& commandLine);

// A start with "/show" (any case; the menu entry's) shows the window at once
// instead of starting in the background; the settings are kept.
bool isShowWindowCommandLine(const juce::String& commandLine);

// "--help" (or "-h") and "--version" as the only argument: the program prints
// and ends, before it looks for a display or another instance. The text to
// print, or nothing for every other command line (a start as above).
// `loader` is where the panel looks for the firmware loader.
std::optional<juce::String> panelInformationRequest(const juce::StringArray& arguments, const juce::File& loader);
