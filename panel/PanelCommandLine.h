#pragma once
#include <juce_core/juce_core.h>

// A start with "/default" or "/defaults" restores the default settings and
// shows the panel. The whole command line (all arguments joined) must be one
// of the two words, in any case; "/default x" is a normal start.
bool isRestoreDefaultsCommandLine(const juce::String& commandLine);

// A start with "/show" (any case; the menu entry's) shows the window at once
// instead of starting in the background; the settings are kept.
bool isShowWindowCommandLine(const juce::String& commandLine);
