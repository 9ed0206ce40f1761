// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The control panel without a display: its session with the interface and
// the instance channel, no window, no status item, no X connection at all.
// Settings are restored and sent at every plug, sleep and wake are followed,
// the rate is kept and q480ctl is answered, as by the panel with its window;
// one instance per user all the same.
#include <juce_events/juce_events.h>

// The application object of a headless start (JUCEApplicationBase: nothing
// of the window system is touched).
juce::JUCEApplicationBase* createHeadlessPanelApplication();

// Whether the command line asks for a headless start ("--headless" alone, or
// before "/default" or "/defaults").
bool isHeadlessCommandLine(const juce::StringArray& arguments);

// What a start with a display prints and how it ends when the running
// instance it handed over to is headless (it has no window to bring
// forward): the message, or empty when the running instance has a window.
juce::String headlessPrimaryMessage(const juce::String& applicationName);
