// SPDX-License-Identifier: GPL-3.0-or-later
// PictureScaler against the framework's own high-quality rescaling, on a
// picture with hard edges and smooth gradients, at sizes a resize passes
// through (down, up, within a pixel of the source, other ratios).
#include <gtest/gtest.h>
#include "PictureScaler.h"

using namespace juce;

namespace
{
// Opaque RGB, as the panel's pictures decode: stripes, a checkerboard and a
// gradient, so that every kind of edge is sampled.
Image testPicture(int w, int h)
{
    Image img(Image::RGB, w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const bool check = ((x / 7) + (y / 5)) % 2 == 0;
            const auto r = (uint8) (x % 16 < 3 ? 255 : 20);
            const auto g = (uint8) (check ? 230 : 10);
            const auto b = (uint8) ((x * 255) / jmax(1, w - 1));
            img.setPixelAt(x, y, Colour(r, g, b));
        }
    return img;
}

int largestChannelDifference(const Image& a, const Image& b, const Rectangle<int>& area)
{
    int worst = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            worst = jmax(worst, jmax(std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                     std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha())));
        }
    return worst;
}
} // namespace

TEST(PictureScaler, LooksLikeTheFrameworksHighQualityScalingAtEverySize)
{
    const Image source = testPicture(770, 641);
    struct Case
    {
        int width, height;
    };
    for (const Case c : { Case { 700, 583 }, Case { 611, 509 }, Case { 769, 640 }, Case { 560, 466 },
                          Case { 771, 642 }, Case { 900, 700 }, Case { 400, 641 }, Case { 1, 1 } })
    {
        const Image ours = PictureScaler::scaled(source, c.width, c.height);
        const Image theirs = source.rescaled(c.width, c.height, Graphics::highResamplingQuality);
        ASSERT_EQ(ours.getBounds(), Rectangle<int>(c.width, c.height));
        // Just above the source's size the framework leaves the extra row and
        // column undefined (an opaque image it does not clear): compared
        // where both draw. Weights of 7 bits against 8 differ by up to 3 steps
        // at the hardest edges.
        const auto drawn = ours.getBounds().getIntersection(source.getBounds());
        EXPECT_LE(largestChannelDifference(ours, theirs, drawn), 3) << c.width << " x " << c.height;
    }
    EXPECT_EQ(PictureScaler::scaled(source, 770, 641), source); // the right size already: no copy
    EXPECT_FALSE(PictureScaler::scaled(source, 0, 641).isValid());
    EXPECT_FALSE(PictureScaler::scaled(Image(), 700, 583).isValid());
}

TEST(PictureScaler, AreasAreExactlyWhatTheWholeScalingGivesThere)
{
    const Image source = testPicture(610, 508);
    RectangleList<int> areas;
    areas.add({ 10, 20, 50, 40 });
    areas.add({ 300, 100, 77, 91 });
    areas.add({ 560, 480, 100, 100 }); // over the edge: clipped
    const Image whole = PictureScaler::scaled(source, 580, 483);
    const Image part = PictureScaler::scaled(source, 580, 483, &areas);
    for (const auto& r : areas)
        EXPECT_EQ(largestChannelDifference(whole, part, r.getIntersection(whole.getBounds())), 0) << r.toString();
    EXPECT_EQ(part.getPixelAt(200, 300).getAlpha(), 0) << "outside the areas nothing is drawn";
}
