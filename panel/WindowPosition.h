// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rules for the window-state string stored under "WindowPosition".
//
// The string is the framework's ResizableWindow::getWindowStateAsString:
// "x y width height" of the window without its native frame, prefixed by
// "fs " while full screen. On Linux the framework appends
// " frame top left bottom right" once the window manager has reported the
// frame; that suffix is accepted wherever the four numbers are.
#include <juce_core/juce_core.h>

// User settings key: "1" while the window is always on top (File menu),
// so that it stays so across restarts.
constexpr const char* alwaysOnTopKey = "AlwaysOnTop";

// The string split at spaces, tabs, carriage returns and line feeds, empty
// tokens dropped, each token trimmed.
juce::StringArray windowStateTokens(const juce::String& state);

// The first token starts with "fs", ignoring case.
bool isFullScreenWindowState(const juce::StringArray& tokens);

// Whether a move saves the state: the tokens are four numbers (after "fs"
// when full screen, optionally followed by the frame suffix), and not x 0
// with y below 41. Numbers read as C integers: a token that is not a number
// reads 0.
bool shouldSaveWindowPositionAfterMove(const juce::String& state);

// Whether a stored string is well formed enough to hand to the framework's
// restoreWindowStateFromString: the shape above, every number a whole
// decimal integer within +-1000000, width and height above 0. Anything else
// (garbage, huge values that would overflow the framework's arithmetic)
// gets the default placement instead.
bool isRestorableWindowPosition(const juce::String& state);
