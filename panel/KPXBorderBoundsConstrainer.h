// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Size limits and aspect ratio for the panel's top-level window, applied to
// its content area although the windowing layer proposes the outer rectangle
// (native frame included). A move never shifts the window; a resize keeps it
// centred where it was.
#include <juce_gui_basics/juce_gui_basics.h>

class BorderBoundsConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    ~BorderBoundsConstrainer() override = default;

    void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                     const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                     bool isStretchingBottom, bool isStretchingRight) override;

    void resizeStart() override {}

    // Called once the content is set: fixes the aspect ratio to
    // width / height of the window (770 / 641) and the size limits to
    // 560 x (560 / ratio) .. 770 x (770 / ratio), heights truncated
    // (560 x 466 .. 770 x 641).
    void setLimitsForWindowSize(int width, int height);

    // Thickness of the native frame around the content area (top, left,
    // bottom, right), measured once when the window is created.
    juce::BorderSize<int> frameBorder;
    // A further strip taken off the top of the content area.
    int extraTopInset = 0;
};
