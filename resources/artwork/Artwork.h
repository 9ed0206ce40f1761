// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's pictures, drawn with JUCE Graphics: the front panel at its three
// sizes (dark, lit with the headphone-3+4 caption dark, lit with it lit), the
// About picture and the brand emblem. Everything is drawn from fractions of the
// picture's width and height, so each feature lies under the bounds that the
// panel gives its control at that size.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace q480art
{

// One control of the panel, placed at fractions of the panel's width and height.
// `lights` marks the controls whose lit cut-out differs from the dark one.
struct ControlPlace
{
    const char* name;
    float px, py, pw, ph;
    bool lights;
};

// The panel's controls in layout order. The same fractions place the controls in
// the panel, so the pictures must match them.
const std::vector<ControlPlace>& controlPlaces();
const ControlPlace& place(const char* name);

// The panel's own rule: each product in single precision, truncated toward zero.
juce::Rectangle<int> boundsAt(const ControlPlace& c, int width, int height);

struct PanelSet
{
    juce::Image dark;    // every lamp dark (pictures 0-2 and 6-8)
    juce::Image lit;     // every lamp lit, headphone-3+4 caption dark (3-5)
    juce::Image litHp34; // as lit, headphone-3+4 caption lit too (9-11)
};

// Draws the three panel pictures of one size. The lit pictures equal the dark
// one outside the bounds of the controls that light, by construction.
PanelSet drawPanelSet(int width, int height);

struct AboutTexts
{
    juce::String downloadPage, contactPage, supportPhone;
};

// The About window's picture, 398 x 310, opaque.
juce::Image drawAbout(const AboutTexts& texts);

// The maker's emblem, 256 x 256 with transparency.
juce::Image drawEmblem();

} // namespace q480art
