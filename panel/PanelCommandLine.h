#pragma once
#include <juce_core/juce_core.h>

// A start with "/default" or "/defaults" restores the default settings and
// shows the panel. The whole command line (all arguments joined) must be one
// of the two words, in any case; "/default x" is a normal start.
bool isRestoreDefaultsCommandLine(const juce::String& commandLine);
