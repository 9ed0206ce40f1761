// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// q480-dfu-loader --text: the firmware update from a terminal, with no
// display (see DfuTextRun). It takes the loader's one-per-user place, and
// while it runs a running control panel lets go of the device as while its
// own loader runs.
#include <juce_core/juce_core.h>

// args: the words after --text. Returns the program's exit code.
int runLoaderTextMode(const juce::StringArray& args);

// The text mode's part of the loader's --help.
extern const char* const loaderTextModeHelp;
