// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The control panel without a display: its session with the interface and
// the instance channel, no window, no status item, no X connection at all.
// Settings are restored and sent at every plug, sleep and wake are followed,
// the rate is kept and q480ctl is answered, as by the panel with its window;
// one instance per user all the same.
//
// A later start with a display asks it to open its window there
// (WindowHandOver.h): it saves, closes the device and replaces itself, in the
// same process, with the windowed panel in that display's environment.
#include <juce_events/juce_events.h>

// The application object of a headless start (JUCEApplicationBase: nothing
// of the window system is touched).
juce::JUCEApplicationBase* createHeadlessPanelApplication();

// Whether the command line asks for a headless start ("--headless" alone, or
// before "/default" or "/defaults").
bool isHeadlessCommandLine(const juce::StringArray& arguments);

// What a start with a display that handed over to the running instance does
// when that one is headless: asks it to open its window on this display and
// waits (up to windowOpenLimitMs) until the windowed panel answers.
struct HeadlessHandOver
{
    bool headless = false;     // the running instance had no window
    bool windowOpened = false; // it now runs with its window on this display
    juce::String message;      // for the user when the window did not open
};
inline constexpr int windowOpenLimitMs = 15000;
HeadlessHandOver handOverToHeadlessPrimary(const juce::String& applicationName);
