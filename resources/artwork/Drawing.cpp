// SPDX-License-Identifier: GPL-3.0-or-later
#include "Drawing.h"

#include <cmath>

namespace q480art
{

// Supplies the building blocks of the pictures: fonts, a metal texture, lettering and the shapes
// of badge, headphones and screws. Lettering and symbols are made as paths first, so that a caller
// can measure them, fill them with a gradient or give them a shadow or glow before painting. Sizes
// follow from the area or radius passed in, which lets one routine serve several picture sizes.
// The result depends on the installed fonts, while the texture's noise depends on its seed.
const juce::Colour brandAccent { 0xffff8f2e };

namespace
{
// Returns the first family in the list that is installed, so the order is the preference; with
// none of them, JUCE's default sans serif is used. The installed names are read once, so fonts
// added while the program runs are not noticed.
juce::String firstInstalled(std::initializer_list<const char*> families)
{
    static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    for (auto* f : families)
        if (installed.contains(f))
            return f;
    return juce::Font::getDefaultSansSerifFontName();
}
} // namespace

juce::Font sansFont(float height, bool bold)
{
    static const juce::String family = firstInstalled({ "Nimbus Sans", "DejaVu Sans", "Liberation Sans" });
    juce::Font f(family, bold ? "Bold" : "Regular", height);
    return f;
}

juce::Font narrowFont(float height)
{
    static const juce::String family = firstInstalled({ "Nimbus Sans Narrow", "DejaVu Sans Condensed", "Nimbus Sans" });
    return juce::Font(family, "Bold", height);
}

juce::Font brandFont(float height)
{
    static const juce::String family = firstInstalled({ "URW Gothic", "DejaVu Sans", "Nimbus Sans" });
    // The heavy face of URW Gothic is named Demi, whereas the fallback families call theirs Bold.
    juce::Font f(family, family == "URW Gothic" ? "Demi" : "Bold", height);
    return f;
}

// Fills the area with base plus noise, where grain sets the noise in 8-bit colour levels. The
// random numbers are drawn in a fixed order, one for the row, one per streak entry and one per
// pixel, so the same seed, size and grain repeat the texture; an added or moved draw changes
// everything after it.
void brushedMetal(juce::Image& image, juce::Rectangle<int> area, juce::Colour base, float grain, juce::int64 seed)
{
    // BitmapData needs an area inside the image. The noise starts at the clipped corner, not at
    // the requested one.
    area = area.getIntersection(image.getBounds());
    juce::Random rng(seed);
    juce::Image::BitmapData px(image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                               juce::Image::BitmapData::readWrite);
    const float r0 = base.getFloatRed() * 255.0f, g0 = base.getFloatGreen() * 255.0f, b0 = base.getFloatBlue() * 255.0f;
    std::vector<float> streak((size_t) area.getWidth());
    for (int y = 0; y < area.getHeight(); ++y)
    {
        // Long horizontal streaks: white noise smoothed along the row in both
        // directions, plus a slow change of the row's own brightness.
        const float row = (rng.nextFloat() - 0.5f) * grain * 0.8f;
        float s = 0.0f;
        // Each value keeps 0.93 of its left neighbour's, so a speck fades to about half after ten
        // pixels (0.93^10 = 0.48).
        for (auto& v : streak)
            v = s = s * 0.93f + (rng.nextFloat() - 0.5f) * 0.07f * 9.0f;
        s = 0.0f;
        // The way back, from right to left, spreads each streak to its other side too; the forward
        // pass alone would leave only tails to the right.
        for (auto it = streak.rbegin(); it != streak.rend(); ++it)
            *it = 0.5f * (*it + (s = s * 0.93f + *it * 0.07f * 2.0f));
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const float n = row + streak[(size_t) x] * grain + (rng.nextFloat() - 0.5f) * grain * 0.35f;
            // Limits the value before the cast to 8 bits, where 256 would otherwise wrap to 0 and
            // leave a dark dot in a bright streak.
            auto clamp = [](float v) { return (juce::uint8) juce::jlimit(0, 255, juce::roundToInt(v)); };
            px.setPixelColour(x, y, juce::Colour(clamp(r0 + n), clamp(g0 + n), clamp(b0 + n * 1.08f)));
        }
    }
}

juce::Path textPath(const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                    juce::Justification just)
{
    juce::GlyphArrangement ga;
    // One line only, squeezed to no less than 0.9 of its width: in an area 200 wide, text up to
    // about 222 still fits whole.
    ga.addFittedText(font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(), just, 1, 0.9f);
    juce::Path p;
    ga.createPath(p);
    return p;
}

void printedText(juce::Graphics& g, const juce::Path& glyphs, juce::Colour colour, float scale)
{
    // The dark copy goes first and 0.8 * scale lower, so only its lower edge shows beneath the
    // coloured glyphs.
    g.setColour(juce::Colours::black.withAlpha(0.55f));
    g.fillPath(glyphs, juce::AffineTransform::translation(0.0f, 0.8f * scale));
    g.setColour(colour);
    g.fillPath(glyphs);
}

// Paints a wide halo, a tighter and brighter one at a third of the radius, and then the shape,
// mixed 38 % towards white, on top. strength fades the halos but not the shape; values from 0 to 1
// keep both alphas in range.
void glowingShape(juce::Graphics& g, const juce::Path& shape, juce::Colour colour, float bloomRadius, float strength)
{
    const int r = juce::jmax(1, juce::roundToInt(bloomRadius));
    juce::DropShadow(colour.withAlpha(0.85f * strength), r, {}).drawForPath(g, shape);
    // The integer division gives 0 for radii below 3, and a shadow needs a radius of at least 1.
    juce::DropShadow(colour.brighter(0.3f).withAlpha(0.9f * strength), juce::jmax(1, r / 3), {}).drawForPath(g, shape);
    g.setColour(colour.interpolatedWith(juce::Colours::white, 0.38f));
    g.fillPath(shape);
}

juce::Path headphonePath(juce::Rectangle<float> a)
{
    // Designed in a 20 x 18 box.
    juce::Path p;
    const float t = 2.1f; // band thickness
    juce::Path band;
    // JUCE measures arc angles clockwise from the top, so this runs over the head from -97.2 to
    // +97.2 degrees. The ends fall just below the arc's centre, at about y 11.5, inside the cups
    // that begin at y 10.
    band.addCentredArc(10.0f, 10.5f, 8.2f, 8.2f, 0.0f, -juce::MathConstants<float>::halfPi * 1.08f,
                       juce::MathConstants<float>::halfPi * 1.08f, true);
    // This clears p before writing the outline, so the cups must be added afterwards.
    juce::PathStrokeType(t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath(p, band);
    p.addRoundedRectangle(0.6f, 10.0f, 4.6f, 7.6f, 1.6f);
    p.addRoundedRectangle(14.8f, 10.0f, 4.6f, 7.6f, 1.6f);
    // Keeps the places filled where band and cups overlap; the even-odd rule would cut holes
    // there.
    p.setUsingNonZeroWinding(true);
    p.applyTransform(juce::RectanglePlacement(juce::RectanglePlacement::centred)
                         .getTransformToFit({ 0.0f, 0.0f, 20.0f, 18.0f }, a));
    return p;
}

// Returns an open centre line, not an outline, so the caller has to stroke it at the width it
// wants.
juce::Path makerMarkTrace(juce::Rectangle<float> a)
{
    // An "M" as one signal trace: flat lead-in, a sharp rise, a dip to the middle,
    // a second rise and a fall back to the base line. Designed in a 100 x 70 box.
    juce::Path p;
    p.startNewSubPath(0.0f, 56.0f);
    p.lineTo(14.0f, 56.0f);
    p.lineTo(30.0f, 8.0f);
    p.lineTo(50.0f, 44.0f);
    p.lineTo(70.0f, 8.0f);
    p.lineTo(86.0f, 56.0f);
    p.lineTo(100.0f, 56.0f);
    p.applyTransform(juce::RectanglePlacement(juce::RectanglePlacement::centred)
                         .getTransformToFit({ 0.0f, 0.0f, 100.0f, 64.0f }, a));
    return p;
}

void drawMakerBadge(juce::Graphics& g, juce::Rectangle<float> a)
{
    // Takes the smaller side, so the badge stays round in an oblong area. What follows is a
    // fraction of d: at 56 the ring is about 3.9 wide and the trace about 4.8 thick.
    a = a.withSizeKeepingCentre(juce::jmin(a.getWidth(), a.getHeight()), juce::jmin(a.getWidth(), a.getHeight()));
    const float d = a.getWidth();
    const auto c = a.getCentre();

    // Copper ring, lit from above.
    juce::ColourGradient ring(juce::Colour(0xffffc89a), c.x, a.getY(), juce::Colour(0xff8a3f12), c.x, a.getBottom(), false);
    ring.addColour(0.45, brandAccent);
    g.setGradientFill(ring);
    g.fillEllipse(a);

    // Dark enamel disc.
    const auto disc = a.reduced(d * 0.07f);
    juce::ColourGradient enamel(juce::Colour(0xff3a3d44), c.x, disc.getY(), juce::Colour(0xff0c0d10), c.x, disc.getBottom(),
                                false);
    g.setGradientFill(enamel);
    g.fillEllipse(disc);
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.drawEllipse(disc, d * 0.012f);

    // The trace, bright with a warm edge.
    auto trace = makerMarkTrace(disc.reduced(d * 0.12f));
    // The line is turned into an outline so that one path can both cast the glow and take the
    // gradient.
    juce::Path stroke;
    juce::PathStrokeType(d * 0.085f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded)
        .createStrokedPath(stroke, trace);
    juce::DropShadow(brandAccent.withAlpha(0.6f), juce::jmax(1, juce::roundToInt(d * 0.05f)), {}).drawForPath(g, stroke);
    juce::ColourGradient ink(juce::Colours::white, c.x, disc.getY(), juce::Colour(0xffd9dde3), c.x, disc.getBottom(), false);
    g.setGradientFill(ink);
    g.fillPath(stroke);

    // Glassy highlight over the upper half.
    juce::ColourGradient gloss(juce::Colours::white.withAlpha(0.22f), c.x, disc.getY(), juce::Colours::white.withAlpha(0.0f),
                               c.x, c.y, false);
    g.setGradientFill(gloss);
    // The ellipse covers the top 55 % of the disc, but the gradient is already clear at 50 %, so
    // its lower edge does not show.
    g.fillEllipse(disc.withTrimmedBottom(disc.getHeight() * 0.45f).reduced(d * 0.04f, 0.0f));
}

void drawScrew(juce::Graphics& g, juce::Point<float> c, float r, float angle)
{
    const auto head = juce::Rectangle<float>(r * 2.0f, r * 2.0f).withCentre(c);
    juce::DropShadow(juce::Colours::black.withAlpha(0.7f), juce::jmax(1, juce::roundToInt(r * 0.6f)),
                     { 0, juce::roundToInt(r * 0.2f) })
        .drawForRectangle(g, head.toNearestInt());
    juce::ColourGradient metal(juce::Colour(0xff9a9ea5), head.getX(), head.getY(), juce::Colour(0xff2c2e32), head.getRight(),
                               head.getBottom(), false);
    g.setGradientFill(metal);
    g.fillEllipse(head);
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.drawEllipse(head, r * 0.08f);
    // Hex socket.
    juce::Path hex;
    // angle, in radians, turns the socket alone; the light on the head stays the same for every
    // screw.
    hex.addPolygon(c, 6, r * 0.48f, angle);
    g.setColour(juce::Colour(0xff111214));
    g.fillPath(hex);
    g.setColour(juce::Colours::white.withAlpha(0.25f));
    // Shifted down by its own thickness, the pale line lights the socket's lower edge, which makes
    // it look sunk in.
    g.strokePath(hex, juce::PathStrokeType(r * 0.06f), juce::AffineTransform::translation(0.0f, r * 0.06f));
}

} // namespace q480art
