// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A start with a display asks a running headless panel to open its window
// there: the request names the display and what a window needs of the
// desktop session (its X authority, its session bus, which desktop it is).
// The headless panel saves, closes the device and becomes the windowed panel
// in the same process, with that environment. Text over the instance channel,
// as q480ctl's requests; the same user only (the channel checks). No display.
//
// A request: the line "Q480PANEL 1 open-window", then "NAME=value" lines,
// only for the names of carriedVariables(); DISPLAY is required. The answer:
// "ok", or "refused: <why>".
#include <juce_core/juce_core.h>

#include <optional>

namespace WindowHandOver
{
inline constexpr const char* header = "Q480PANEL 1 open-window";
// Longest value taken (a bus address or a path).
inline constexpr int maxValueLength = 4096;

// DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP,
// XDG_SESSION_DESKTOP, XDG_SESSION_TYPE.
const juce::StringArray& carriedVariables();

bool isWindowRequest(const juce::String& message);

// The request for the environment given (names outside the list are left
// out); `environment` is case-sensitive, as environments are.
juce::String encode(const juce::StringPairArray& environment);

struct Decoded
{
    std::optional<juce::StringPairArray> environment; // case-sensitive
    juce::String error;
};
// Checks it whole: an unknown name, a line without "=", a value with a
// control character or longer than maxValueLength, or no DISPLAY refuses it.
Decoded decode(const juce::String& message);

inline constexpr const char* accepted = "ok";
} // namespace WindowHandOver
