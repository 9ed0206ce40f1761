// SPDX-License-Identifier: GPL-3.0-or-later
#include "KPXBorderBoundsConstrainer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace
{
// Window coordinates come from the window manager or a hand-edited settings
// value; the sums below are done wide and brought back into int range.
int clampToInt(int64_t v)
{
    // Clamping comes before the cast, so 3000000000 becomes 2147483647 instead of wrapping to a
    // negative coordinate.
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

juce::Rectangle<int> makeRect(int64_t x, int64_t y, int64_t w, int64_t h)
{
    return { clampToInt(x), clampToInt(y), clampToInt(w), clampToInt(h) };
}
} // namespace

// Takes the frame and the extra top inset off the proposal, lets the base class constrain what is
// left, then adds both back. Size limits and aspect ratio therefore apply to the content and not
// to the outer window.
void BorderBoundsConstrainer::checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                          const juce::Rectangle<int>& limits, bool isStretchingTop,
                                          bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    // Asked again on each call, so a changed frame takes effect at the next check; without a
    // source the stored border stays in use.
    if (frameSource)
        frameBorder = frameSource();
    const int proposedX = bounds.getX();
    const int proposedY = bounds.getY();
    const int64_t top = frameBorder.getTop(), left = frameBorder.getLeft();
    const int64_t bottom = frameBorder.getBottom(), right = frameBorder.getRight();

    // The content area of the proposal.
    int64_t x = int64_t(bounds.getX()) + left;
    int64_t y = int64_t(bounds.getY()) + top;
    int64_t w = int64_t(bounds.getWidth()) - (left + right);
    int64_t h = int64_t(bounds.getHeight()) - (top + bottom);
    // Limiting the inset to h keeps the content height from going negative: with an inset of 30
    // and 20 left, it takes 20 and leaves 0.
    const int64_t inset = std::min<int64_t>(extraTopInset, h);
    y += inset;
    h -= inset;

    auto content = makeRect(x, y, w, h);
    ComponentBoundsConstrainer::checkBounds(content, previous, limits, isStretchingTop, isStretchingLeft,
                                            isStretchingBottom, isStretchingRight);

    // Back to the outer rectangle.
    w = int64_t(content.getWidth()) + left + right;
    // Adds the full extraTopInset, not the shortened inset, so the outer height has room for all
    // of it even when the proposal had not.
    h = int64_t(content.getHeight()) + extraTopInset + top + bottom;
    if (isStretchingTop || isStretchingLeft || isStretchingBottom || isStretchingRight)
    {
        // A resize grows or shrinks about the previous centre (division
        // truncates towards zero).
        x = int64_t(previous.getX()) + previous.getWidth() / 2 - w / 2;
        // A previous y of 100 and height of 400 put the centre at 300; a new height of 360 then
        // gives y 120.
        y = int64_t(previous.getY()) + previous.getHeight() / 2 - h / 2;
    }
    else
    {
        x = proposedX; // a move keeps the place asked for
        y = proposedY;
    }
    bounds = makeRect(x, y, w, h);
}

void BorderBoundsConstrainer::setLimitsForWindowSize(int width, int height)
{
    // The height must not be 0. A size of 700 x 350 gives ratio 2 and limits of 560 x 280 to 770 x
    // 385.
    const double ratio = double(width) / double(height);
    setFixedAspectRatio(ratio);
    setSizeLimits(560, int(560 / ratio), 770, int(770 / ratio));
}

bool BorderBoundsConstrainer::fitsClientSize(juce::Rectangle<int> size) const
{
    const int w = size.getWidth(), h = size.getHeight();
    if (w < getMinimumWidth() || w > getMaximumWidth() || h < getMinimumHeight() || h > getMaximumHeight())
        return false;
    const double ratio = getFixedAspectRatio();
    if (ratio <= 0.0)
        return true;
    // One matching direction is enough, with a pixel of slack for rounding. At ratio 2, 602 x 300
    // fits because 602 / 2 is 301, while 604 x 300 is off by 2 and by 4.
    return std::abs(h - juce::roundToInt(w / ratio)) <= 1 || std::abs(w - juce::roundToInt(h * ratio)) <= 1;
}

juce::Rectangle<int> BorderBoundsConstrainer::nearestFittingClientSize(juce::Rectangle<int> size,
                                                                       juce::Rectangle<int> previous) const
{
    if (fitsClientSize(size))
        return size.withZeroOrigin();
    const int minW = getMinimumWidth(), maxW = getMaximumWidth();
    const int minH = getMinimumHeight(), maxH = getMaximumHeight();
    int w = juce::jlimit(minW, maxW, size.getWidth());
    int h = juce::jlimit(minH, maxH, size.getHeight());
    const double ratio = getFixedAspectRatio();
    if (ratio <= 0.0)
        return { w, h };

    // Relative change of each side, compared without dividing.
    const int64_t pw = std::max(1, previous.getWidth()), ph = std::max(1, previous.getHeight());
    // Cross-multiplied form of comparing the two relative changes; a tie goes to the width. From
    // 600 x 300 to 660 x 310 it compares 18000 with 6000, so the width leads and sets the height.
    const bool widthLeads = std::abs(int64_t(size.getWidth()) - pw) * ph >= std::abs(int64_t(size.getHeight()) - ph) * pw;
    if (widthLeads)
    {
        h = juce::roundToInt(w / ratio);
        if (h < minH || h > maxH)
        {
            // The limits win over the ratio. At ratio 1.7 with a largest size of 770 x 452, width
            // 770 asks for height 453; that is cut to 452 and the width follows to 768.
            h = juce::jlimit(minH, maxH, h);
            w = juce::jlimit(minW, maxW, juce::roundToInt(h * ratio));
        }
    }
    else
    {
        // Mirror of the branch above: the height leads, and the width is derived from it.
        w = juce::roundToInt(h * ratio);
        if (w < minW || w > maxW)
        {
            w = juce::jlimit(minW, maxW, w);
            h = juce::jlimit(minH, maxH, juce::roundToInt(w / ratio));
        }
    }
    return { w, h };
}
