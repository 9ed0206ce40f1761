// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Size limits and aspect ratio for the panel's top-level window, applied to
// its content area although the windowing layer proposes the outer rectangle
// (native frame included). A move never shifts the window; a resize keeps it
// centred where it was.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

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

    // Whether a client area (content) size keeps the size limits and the
    // fixed aspect ratio, to within the pixel that rounding leaves.
    bool fitsClientSize(juce::Rectangle<int> size) const;

    // The client area size nearest to `size` that fits (`size` itself when
    // it fits): the side that moved
    // more (relative to `previous`, the last size that fitted) is kept
    // within its limits, the other follows the ratio. For window managers
    // that ignore the aspect ratio in the size hints. Only the sizes are
    // used; the result lies at 0, 0.
    juce::Rectangle<int> nearestFittingClientSize(juce::Rectangle<int> size, juce::Rectangle<int> previous) const;

    // Thickness of the native frame around the content area (top, left,
    // bottom, right), measured once when the window is created.
    juce::BorderSize<int> frameBorder;
    // Where the frame is read from at each check, when set: the window
    // manager reports the frame only after the window was framed, and may
    // change it. Each check then stores it in frameBorder.
    std::function<juce::BorderSize<int>()> frameSource;
    // A further strip taken off the top of the content area.
    int extraTopInset = 0;
};
