#pragma once
// Picture sets and the layout rule of the panel, free of any component so they
// can be checked on their own.
#include <juce_graphics/juce_graphics.h>

namespace PanelLayout
{
// The three sizes the panel pictures come in.
enum class PictureSet { small, medium, large };

// Chosen by the panel's width alone: each set is used near its own size
// (560, 610 and 770 pixels wide).
constexpr PictureSet pictureSetForWidth(int width) noexcept
{
    return width <= 569 ? PictureSet::small : width <= 610 ? PictureSet::medium : PictureSet::large;
}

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
