// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing helpers shared by the panel, About and emblem pictures.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace q480art
{

// Fonts: the first installed family of each list, or JUCE's default sans.
juce::Font sansFont(float height, bool bold);
juce::Font brandFont(float height);
juce::Font narrowFont(float height); // bold, narrow: small legends in tight bounds

// Fills `area` with dark anodised, horizontally brushed metal. `seed` fixes the
// grain, so the same call gives the same pixels.
void brushedMetal(juce::Image& image, juce::Rectangle<int> area, juce::Colour base, float grain, juce::int64 seed);

// The outline of `text` fitted in `area` as a path.
juce::Path textPath(const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                    juce::Justification just = juce::Justification::centred);

// Printed legend: a slight dark shadow under the colour, as screen printing on metal.
void printedText(juce::Graphics& g, const juce::Path& glyphs, juce::Colour colour, float scale);

// Back-lit legend or lamp shape: coloured bloom around the shape, then the shape in
// a hot, nearly white tint of the colour.
void glowingShape(juce::Graphics& g, const juce::Path& shape, juce::Colour colour, float bloomRadius,
                  float strength = 1.0f);

// A headphone sign (head band and two ear cups) filling `area`.
juce::Path headphonePath(juce::Rectangle<float> area);

// The maker's mark: an "M" drawn as one sharp signal trace, fitted in `area`
// (stroke it; width about area.getWidth() / 9).
juce::Path makerMarkTrace(juce::Rectangle<float> area);

// The mark in its round badge: dark disc, copper ring, bright trace.
void drawMakerBadge(juce::Graphics& g, juce::Rectangle<float> area);

// A countersunk hex screw head.
void drawScrew(juce::Graphics& g, juce::Point<float> centre, float radius, float angle);

extern const juce::Colour brandAccent;

} // namespace q480art
