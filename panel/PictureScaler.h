// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Scales the panel's pictures to the window's size: the cost of every step of
// a live resize.
//
// The sampling is the framework's high resampling quality on its software
// renderer (bilinear, pixel centres, edges clamped), done by pixman's bilinear
// scaler with its SIMD paths instead of the framework's per-pixel loop.
// Results differ from Image::rescaled by at most three steps of 255 per
// channel at the hardest edges, by a step or two on the panel's pictures
// (pixman weighs with 7 bits, the framework with 8).
//
// Message thread (the cache of converted sources is not locked).
#include <juce_graphics/juce_graphics.h>

namespace PictureScaler
{
// `source` scaled to exactly width x height, in the source's pixel format.
// With `areas`, only the pixels inside them are worked out (exactly as a
// whole scaling would give them) and the rest of the image is black and
// transparent: for pictures of which only a few spots are ever shown. The
// source itself when the size is already right; an invalid image for an
// invalid source or an empty size.
juce::Image scaled(const juce::Image& source, int width, int height,
                   const juce::RectangleList<int>* areas = nullptr);

// Forgets the converted copies of earlier sources (they are kept so that
// repeated resizes from the same pictures convert them once).
void releaseConvertedSources();
} // namespace PictureScaler
