// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop icons as drawn for the theme: every size decodes at its size
// with a transparent corner and an opaque badge, and the SVG draws the same
// picture as the 256 px PNG (same colours in the same places, within what
// anti-aliasing and the PNG's soft glow change).
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
const juce::File icons(Q480_ICON_DIR);
const char* const names[] = { "q480-control-panel", "q480-dfu-loader" };

int channelDistance(juce::Colour a, juce::Colour b)
{
    return std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()), std::abs(a.getAlpha() - b.getAlpha()) });
}
} // namespace

TEST(DesktopIcons, EverySizeDecodesAtItsSize)
{
    for (auto* name : names)
        for (int size : { 16, 22, 24, 32, 48, 64, 128, 256 })
        {
            SCOPED_TRACE(juce::String(name) + " " + juce::String(size));
            const auto file = icons.getChildFile(juce::String(size) + "x" + juce::String(size) + "/apps/" + name + ".png");
            const auto image = juce::ImageFileFormat::loadFrom(file);
            ASSERT_TRUE(image.isValid());
            EXPECT_EQ(image.getWidth(), size);
            EXPECT_EQ(image.getHeight(), size);
            EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
            EXPECT_EQ(image.getPixelAt(size / 2, size / 4).getAlpha(), 255);
        }
}

TEST(DesktopIcons, SvgDrawsWhatThePngShows)
{
    for (auto* name : names)
    {
        SCOPED_TRACE(name);
        const auto svg = juce::parseXML(icons.getChildFile(juce::String("scalable/apps/") + name + ".svg"));
        ASSERT_NE(svg, nullptr);
        const auto drawable = juce::Drawable::createFromSVG(*svg);
        ASSERT_NE(drawable, nullptr);
        juce::Image drawn(juce::Image::ARGB, 256, 256, true);
        {
            juce::Graphics g(drawn);
            drawable->draw(g, 1.0f);
        }
        const auto png = juce::ImageFileFormat::loadFrom(icons.getChildFile(juce::String("256x256/apps/") + name + ".png"));
        ASSERT_TRUE(png.isValid());
        // Ring, enamel, the trace's stroke, and (loader) the arrow disc, away
        // from edges; and the transparent corner.
        const juce::Point<int> spots[] = { { 128, 16 }, { 128, 60 }, { 80, 160 }, { 230, 128 }, { 2, 2 }, { 175, 230 } };
        for (auto p : spots)
            EXPECT_LE(channelDistance(drawn.getPixelAt(p.x, p.y), png.getPixelAt(p.x, p.y)), 40)
                << p.toString() << ": svg " << drawn.getPixelAt(p.x, p.y).toString() << ", png "
                << png.getPixelAt(p.x, p.y).toString();
    }
}
