// SPDX-License-Identifier: GPL-3.0-or-later
// The embedded panel pictures: they decode at their sizes, and within each size
// the lit pictures differ from the dark one only where the panel lays a control
// that lights, so that cutting a control out of either picture shows exactly that
// control dark or lit.
#include "PanelBinaryData.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

namespace
{
// Fetches embedded pictures by number and compares them pixel by pixel. panelSizes ties each panel
// size to its four picture numbers, and the PanelSetTest cases run once for each of its entries.
// boundsAt turns the fractions in lamps into pixel rectangles for that size; compare then counts
// the differing pixels and those outside the given rectangles, while brightness sums the light
// inside one rectangle. The tests change no shared state, so they can run in any order.
juce::Image picture(int n)
{
    struct Entry
    {
        const char* data;
        int size;
    };
    static const std::map<int, Entry> entries {
        { 0, { KPXBIN::temp_binary_data_0, KPXBIN::temp_binary_data_0Size } },
        { 1, { KPXBIN::temp_binary_data_1, KPXBIN::temp_binary_data_1Size } },
        { 2, { KPXBIN::temp_binary_data_2, KPXBIN::temp_binary_data_2Size } },
        { 3, { KPXBIN::temp_binary_data_3, KPXBIN::temp_binary_data_3Size } },
        { 4, { KPXBIN::temp_binary_data_4, KPXBIN::temp_binary_data_4Size } },
        { 5, { KPXBIN::temp_binary_data_5, KPXBIN::temp_binary_data_5Size } },
        { 6, { KPXBIN::temp_binary_data_6, KPXBIN::temp_binary_data_6Size } },
        { 7, { KPXBIN::temp_binary_data_7, KPXBIN::temp_binary_data_7Size } },
        { 8, { KPXBIN::temp_binary_data_8, KPXBIN::temp_binary_data_8Size } },
        { 9, { KPXBIN::temp_binary_data_9, KPXBIN::temp_binary_data_9Size } },
        { 10, { KPXBIN::temp_binary_data_10, KPXBIN::temp_binary_data_10Size } },
        { 11, { KPXBIN::temp_binary_data_11, KPXBIN::temp_binary_data_11Size } },
        { 12, { KPXBIN::temp_binary_data_12, KPXBIN::temp_binary_data_12Size } },
        { 16, { KPXBIN::temp_binary_data_16, KPXBIN::temp_binary_data_16Size } },
    };
    // at() throws for a number that is not in the table, such as 13, so a wrong number in
    // panelSizes fails the test instead of giving an empty picture.
    const auto& e = entries.at(n);
    // The cache hands back the same decoded image for the same data, so asking for a picture again
    // in each test does not decode it anew while it is still cached. Data that cannot be decoded
    // gives an invalid image, which the first test looks for.
    return juce::ImageCache::getFromMemory(e.data, e.size);
}

// The panel's layout fractions of the controls that light (kept here on their own,
// so that a slip in the artwork's copy shows).
struct Lamp
{
    const char* name;
    // px and pw are fractions of the panel's width, py and ph of its height.
    float px, py, pw, ph;
};
// The names also pick the treatment: isHp34 and isMeter go by them, so a renamed entry would
// silently be tested as an ordinary lamp.
const Lamp lamps[] = {
    { "imageButtonPAD1", 0.124617f, 0.644745f, 0.143514f, 0.118623f },
    { "imageButtonPAD2", 0.312053f, 0.64536f, 0.144535f, 0.119238f },
    { "imageButtonHPF1", 0.123085f, 0.811924f, 0.14811f, 0.118623f },
    { "imageButtonHPF2", 0.308478f, 0.811309f, 0.148621f, 0.119852f },
    { "imageButtonDIRECT", 0.545965f, 0.408728f, 0.143514f, 0.118623f },
    { "imageButtonHP34", 0.771429f, 0.530421f, 0.0675325f, 0.0358814f },
    { "imageButtonOUTPUT", 0.731869f, 0.408113f, 0.144535f, 0.119852f },
    { "imageButtonMONO", 0.562338f, 0.533541f, 0.0480519f, 0.0312012f },
    { "imageButtonSTEREO", 0.619481f, 0.531981f, 0.0506494f, 0.0312012f },
    { "imageButtonMUTE", 0.47855f, 0.258758f, 0.0429009f, 0.0239705f },
    { "imageButtonMUTE12", 0.453524f, 0.28949f, 0.0265577f, 0.021512f },
    { "imageButtonMUTEHP", 0.487232f, 0.285187f, 0.0245148f, 0.0251998f },
    { "imageButtonMUTE34", 0.517875f, 0.290104f, 0.0291113f, 0.0202827f },
    { "imageButtonOUT1", 0.606742f, 0.322065f, 0.0127681f, 0.0221266f },
    { "imageButtonOUT2", 0.798774f, 0.322065f, 0.0120467f, 0.0221266f },
    { "imageButtonOUTHP", 0.701736f, 0.315304f, 0.0372829f, 0.031346f },
    { "imageButtonOUT3", 0.632789f, 0.322065f, 0.0132789f, 0.0221266f },
    { "imageButtonOUT4", 0.823289f, 0.322065f, 0.0143003f, 0.0221266f },
    { "imageButtonMIDI", 0.478039f, 0.204671f, 0.040858f, 0.0276583f },
    { "imageButton48V", 0.473442f, 0.169637f, 0.0515832f, 0.0276583f },
    { "imageButtonPOWER", 0.467314f, 0.116093f, 0.0648621f, 0.0331695f },
    { "imageButtonMUTE_UNMUTE", 0.655771f, 0.763514f, 0.106742f, 0.0307125f },
    { "levelMeterIn1", 0.163432f, 0.121082f, 0.0433902f, 0.195076f },
    { "levelMeterIn2", 0.353422f, 0.121082f, 0.0433902f, 0.195076f },
    { "levelMeterOutL", 0.60572f, 0.121082f, 0.0433902f, 0.195076f },
    { "levelMeterOutR", 0.796731f, 0.121082f, 0.0433902f, 0.195076f },
};

juce::Rectangle<int> boundsAt(const Lamp& l, int w, int h)
{
    // Each of the four numbers is cut down to a whole pixel on its own. At 560x466 the first lamp
    // has x 69.78 and width 80.37, giving 69 and 80 and a right edge of 149, though the unrounded
    // edge is at 150.15. Rounding the edges instead would move the rectangles by a pixel.
    return { (int) (l.px * (float) w), (int) (l.py * (float) h), (int) (l.pw * (float) w), (int) (l.ph * (float) h) };
}

bool isHp34(const Lamp& l) { return std::strcmp(l.name, "imageButtonHP34") == 0; }
// The 10 is the length of "levelMeter", so whatever follows it in the name does not matter.
bool isMeter(const Lamp& l) { return std::strncmp(l.name, "levelMeter", 10) == 0; }

int channelDistance(juce::Colour a, juce::Colour b)
{
    // The largest of the three differences counts, not their sum: (10, 20, 30) against (12, 17,
    // 30) gives 3. Alpha is left out.
    return std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()) });
}

// Sum of brightness over an area, to tell a lit spot from a dark one.
double brightness(const juce::Image& img, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData px(img, juce::Image::BitmapData::readOnly);
    double sum = 0;
    // The area is not clipped to the picture, so it must lie inside it. An empty area gives 0.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += px.getPixelColour(x, y).getPerceivedBrightness();
    return sum;
}

// Points where two pictures differ, and whether each lies inside `allowed`.
struct Difference
{
    // Counts all differing pixels, those outside included.
    int count = 0;
    int outside = 0;
    // Means something only when outside is above 0; otherwise it stays at the origin.
    juce::Point<int> firstOutside;
};

// Both pictures must have the same size, since the loops take their limits from the first alone.
// Pixels must match exactly; a difference of one in a single channel counts.
Difference compare(const juce::Image& a, const juce::Image& b, const juce::RectangleList<int>& allowed)
{
    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly), pb(b, juce::Image::BitmapData::readOnly);
    Difference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (pa.getPixelColour(x, y) != pb.getPixelColour(x, y))
            {
                ++d.count;
                // The post-increment runs only for a pixel outside the allowed area and yields 0
                // just once, so firstOutside keeps the first such pixel in row order, the topmost
                // one.
                if (!allowed.containsPoint({ x, y }) && d.outside++ == 0)
                    d.firstOutside = { x, y };
            }
    return d;
}

struct PanelSize
{
    // dark, lit, darkCopy and litHp34 are picture numbers for picture(), not pixel values.
    int w, h, dark, lit, darkCopy, litHp34;
};
const PanelSize panelSizes[] = {
    { 560, 466, 0, 3, 6, 9 },
    { 610, 508, 1, 4, 7, 10 },
    { 770, 641, 2, 5, 8, 11 },
};

// GoogleTest finds this through the namespace of PanelSize and prints a parameter as 560x466
// rather than as raw bytes.
void PrintTo(const PanelSize& s, std::ostream* os) { *os << s.w << "x" << s.h; }
} // namespace

TEST(ArtworkTest, EveryPictureDecodesAtItsSize)
{
    for (auto& s : panelSizes)
        for (int n : { s.dark, s.lit, s.darkCopy, s.litHp34 })
        {
            const auto img = picture(n);
            ASSERT_TRUE(img.isValid()) << "picture " << n;
            EXPECT_EQ(img.getBounds(), juce::Rectangle<int>(s.w, s.h)) << "picture " << n;
        }
    EXPECT_EQ(picture(12).getBounds(), juce::Rectangle<int>(398, 310));

    const auto emblem = picture(16);
    // Stops here on a wrong size, because the pixel reads below assume these dimensions.
    ASSERT_EQ(emblem.getBounds(), juce::Rectangle<int>(256, 256));
    ASSERT_TRUE(emblem.hasAlphaChannel());
    EXPECT_EQ(emblem.getPixelAt(0, 0).getAlpha(), 0) << "the emblem stands free of a background";
    EXPECT_EQ(emblem.getPixelAt(128, 120).getAlpha(), 255);
}

class PanelSetTest : public ::testing::TestWithParam<PanelSize>
{};

TEST_P(PanelSetTest, LitPicturesDifferOnlyInsideTheLampsBounds)
{
    const auto s = GetParam();
    const auto dark = picture(s.dark), lit = picture(s.lit), litHp34 = picture(s.litHp34);
    juce::RectangleList<int> lampsButHp34, hp34;
    // The rectangles are kept as they are, even where two overlap; containsPoint only asks whether
    // one of them holds the pixel.
    for (auto& l : lamps)
        (isHp34(l) ? hp34 : lampsButHp34).addWithoutMerging(boundsAt(l, s.w, s.h));

    // The lit picture of the panel keeps the headphone-3+4 caption dark...
    const auto litVsDark = compare(dark, lit, lampsButHp34);
    // Without this, two numbers naming the same picture would pass, having no difference outside
    // the lamps either.
    EXPECT_GT(litVsDark.count, 0);
    EXPECT_EQ(litVsDark.outside, 0) << "first at " << litVsDark.firstOutside.toString();
    // Comparing the sums exactly is sound, because equal pixels added in the same order give the
    // same double.
    for (auto r : hp34)
        EXPECT_EQ(brightness(dark, r), brightness(lit, r));

    // ... and the lit picture of the buttons differs from it only there.
    const auto hp34VsLit = compare(lit, litHp34, hp34);
    EXPECT_GT(hp34VsLit.count, 0);
    EXPECT_EQ(hp34VsLit.outside, 0) << "first at " << hp34VsLit.firstOutside.toString();
}

TEST_P(PanelSetTest, EveryLampIsBrighterLitThanDark)
{
    const auto s = GetParam();
    // Takes litHp34 rather than lit, since lit leaves the headphone-3+4 caption dark and that lamp
    // would fail.
    const auto dark = picture(s.dark), lit = picture(s.litHp34);
    for (auto& l : lamps)
    {
        const auto b = boundsAt(l, s.w, s.h);
        if (!isMeter(l))
        {
            EXPECT_GT(brightness(lit, b), brightness(dark, b) * 1.1) << l.name;
            continue;
        }
        // A meter shows the lit picture from the bottom up in steps of a sixth of
        // its height: each step must hold its own lamp.
        for (int k = 0; k < 6; ++k)
        {
            // The top is rounded up and the bottom down, so a row shared by two steps belongs to
            // neither. A meter 99 rows high has steps of 16.5: step 0 covers rows 0 to 15, step 1
            // rows 17 to 32, and row 16 is skipped.
            const int top = b.getY() + (int) std::ceil(b.getHeight() * k / 6.0);
            const int bottom = b.getY() + (int) std::floor(b.getHeight() * (k + 1) / 6.0);
            const juce::Rectangle<int> step(b.getX(), top, b.getWidth(), bottom - top);
            // The comparison is strict, so a step that is black in both pictures fails with 0
            // against 0.
            EXPECT_GT(brightness(lit, step), brightness(dark, step) * 1.5) << l.name << " step " << k;
        }
    }
}

TEST_P(PanelSetTest, ButtonDarkPictureMatchesThePanelPicture)
{
    const auto s = GetParam();
    const auto dark = picture(s.dark), copy = picture(s.darkCopy);
    // Must hold before the loops, which read both pictures at the coordinates of the first.
    ASSERT_EQ(dark.getBounds(), copy.getBounds());
    const juce::Image::BitmapData pa(dark, juce::Image::BitmapData::readOnly), pb(copy, juce::Image::BitmapData::readOnly);
    int worst = 0;
    for (int y = 0; y < dark.getHeight(); ++y)
        for (int x = 0; x < dark.getWidth(); ++x)
            worst = std::max(worst, channelDistance(pa.getPixelColour(x, y), pb.getPixelColour(x, y)));
    // Near equality is enough here, unlike in compare: a channel may be off by up to 10 of 255,
    // but one pixel beyond that fails the picture.
    EXPECT_LE(worst, 10);
}

// Test names may hold only letters, digits and underscores and must be unique, so two entries of
// the same size would clash.
INSTANTIATE_TEST_SUITE_P(Sizes, PanelSetTest, ::testing::ValuesIn(panelSizes),
                         [](const auto& info) { return std::to_string(info.param.w) + "x" + std::to_string(info.param.h); });
