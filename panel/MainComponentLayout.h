// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Picture sets and the layout rule of the panel, free of any component so they
// can be checked on their own.
#include <juce_graphics/juce_graphics.h>

namespace PanelLayout
{
// The three sizes the panel pictures come in.
enum class PictureSet
{
    small,
    medium,
    large
};

// Chosen by the panel's width alone: each set is used near its own size
// (560, 610 and 770 pixels wide).
constexpr PictureSet pictureSetForWidth(int width) noexcept
{
    return width <= 569 ? PictureSet::small : width <= 610 ? PictureSet::medium
                                                           : PictureSet::large;
}

// Decodes embedded picture bytes through the framework's image cache (so
// resizes in quick succession decode once) and scales the picture to exactly
// width x height with high resampling quality; with `areas`, only the pixels
// inside them (PictureScaler). Bytes that do not decode, or an empty size,
// give an invalid image, which paints nothing.
juce::Image scaledPicture(const void* data, int size, int width, int height,
                          const juce::RectangleList<int>* areas = nullptr);

// A control's place as fractions of the panel's width and height.
struct Fractions
{
    float x, y, w, h;
};

// Each product is worked out in single precision and truncated toward zero,
// so the bounds are exactly reproducible at every size.
inline juce::Rectangle<int> boundsFor(Fractions f, int width, int height) noexcept
{
    const float w = (float) width, h = (float) height;
    return { (int) (f.x * w), (int) (f.y * h), (int) (f.w * w), (int) (f.h * h) };
}
} // namespace PanelLayout
