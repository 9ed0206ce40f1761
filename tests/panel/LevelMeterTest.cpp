// SPDX-License-Identifier: GPL-3.0-or-later
// LevelMeter: which rows light for a level, and when the meter asks to repaint.
#include <gtest/gtest.h>
#include <climits>
#include "PanelTestSupport.h"
#include "Q480LevelMeter.h"

using namespace juce;

namespace
{
const Colour litColour(0xffff0000);
const Colour darkColour(0xff0000ff);

Image solid(int w, int h, Colour c)
{
    Image img(Image::ARGB, w, h, false);
    img.clear(img.getBounds(), c);
    return img;
}

struct Meter
{
    MixerField level;
    LevelMeter meter;

    Meter(int w, int h)
    {
        meter.setSize(w, h);
        meter.levelSource = &level;
        Image lit = solid(w, h, litColour), dark = solid(w, h, darkColour);
        meter.setImage(lit, dark, 0);
    }

    Image render()
    {
        Image img(Image::ARGB, meter.getWidth(), meter.getHeight(), true);
        Graphics g(img);
        meter.paint(g);
        return img;
    }
};

// Rows drawn lit, as [first, first + count), read down the middle column.
struct LitRows
{
    int first = -1, count = 0;
};
LitRows litRows(const Image& img)
{
    LitRows r;
    for (int y = 0; y < img.getHeight(); ++y)
        if (img.getPixelAt(img.getWidth() / 2, y) == litColour)
        {
            if (r.first < 0)
                r.first = y;
            ++r.count;
        }
    return r;
}
} // namespace

TEST(LevelMeter, LitRowsFollowTheLevel)
{
    struct Case
    {
        int height, level, first, count;
    };
    const Case cases[] = {
        { 90, 0, -1, 0 },    // only the dark picture
        { 90, 6, 0, 90 },    // the whole column
        { 90, 3, 45, 45 },   // 15 px a step
        { 125, 1, 104, 20 }, // 125/6 px a step: top 104.17, height truncated to 20
        { 125, 6, 0, 125 },
        { 90, 7, -1, 0 }, // above the column: dark, not clipped to 6
        { 90, 15, -1, 0 },
        { 90, -1, -1, 0 }, // below 0: dark
        { 90, INT_MIN, -1, 0 },
        { 90, INT_MAX, -1, 0 },
    };
    for (const auto& c : cases)
    {
        Meter m(24, c.height);
        m.level = c.level;
        const Image img = m.render();
        const LitRows rows = litRows(img);
        EXPECT_EQ(rows.first, c.first) << c.height << " px, level " << c.level;
        EXPECT_EQ(rows.count, c.count) << c.height << " px, level " << c.level;
        // Every row not lit shows the dark picture (no gaps, nothing blank).
        for (int y = 0; y < c.height; ++y)
        {
            const bool lit = c.first >= 0 && y >= c.first && y < c.first + c.count;
            ASSERT_EQ(img.getPixelAt(12, y), lit ? litColour : darkColour) << "row " << y << ", level " << c.level;
        }
        EXPECT_EQ(m.meter.lastDrawnLevel, c.level);
    }
}

TEST(LevelMeter, SetImageBeforeSizingScalesOnFirstSize)
{
    MixerField level { 6 };
    LevelMeter meter;
    meter.levelSource = &level;
    Image lit = solid(12, 45, litColour), dark = solid(12, 45, darkColour);
    meter.setImage(lit, dark, 99);              // size 0 x 0: stored, nothing to scale yet
    lit.clear(lit.getBounds(), Colours::green); // the meter keeps its own copy

    meter.setSize(24, 90);
    Image img(Image::ARGB, 24, 90, true);
    Graphics g(img);
    meter.paint(g);
    EXPECT_EQ(img.getPixelAt(12, 45), litColour);
    EXPECT_EQ(img.getPixelAt(12, 2), litColour);
    EXPECT_EQ(img.getPixelAt(12, 87), litColour);
}

TEST(LevelMeter, InvalidPicturesDrawNothing)
{
    MixerField level { 3 };
    LevelMeter meter;
    meter.setSize(24, 90);
    meter.levelSource = &level;
    Image none;
    meter.setImage(none, none, 0);
    Image img(Image::ARGB, 24, 90, true);
    Graphics g(img);
    meter.paint(g);
    EXPECT_EQ(img.getPixelAt(12, 80).getAlpha(), 0);
}

// Remembers what was asked to be repainted last: a rectangle, or all.
struct AreaProbe : RepaintProbe
{
    bool all = false;
    Rectangle<int> area;
    bool invalidateAll() override
    {
        all = true;
        return RepaintProbe::invalidateAll();
    }
    bool invalidate(const Rectangle<int>& r) override
    {
        all = false;
        area = r;
        return RepaintProbe::invalidate(r);
    }
};

TEST(LevelMeter, RepaintsOnlyTheRowsThatChangeAndNothingWhileUnchanged)
{
    Meter m(24, 90); // 15 rows a step
    AreaProbe* probe = new AreaProbe;
    m.meter.setCachedComponentImage(probe); // owned by the meter
    m.meter.setVisible(true);
    probe->requests = 0; // showing the meter repaints it once

    m.meter.timerCallback(); // resized by setImage: owes a whole repaint
    EXPECT_EQ(probe->requests, 1);
    EXPECT_TRUE(probe->all);
    m.render();
    m.meter.timerCallback();
    EXPECT_EQ(probe->requests, 1);

    struct Step
    {
        int level;
        Rectangle<int> rows; // empty: no repaint
    };
    const Step steps[] = {
        { 2, { 0, 60, 24, 30 } }, // lamps 1-2 light
        { 4, { 0, 30, 24, 30 } }, // lamps 3-4 light
        { 1, { 0, 30, 24, 45 } }, // lamps 2-4 go dark
        { 0, { 0, 75, 24, 15 } },
        { 7, {} }, // above the column: dark, as 0 was
        { -3, {} },
        { 6, { 0, 0, 24, 90 } },
    };
    for (const auto& step : steps)
    {
        const int before = probe->requests;
        m.level = step.level;
        m.meter.timerCallback();
        if (step.rows.isEmpty())
            EXPECT_EQ(probe->requests, before) << "level " << step.level;
        else
        {
            EXPECT_EQ(probe->requests, before + 1) << "level " << step.level;
            EXPECT_FALSE(probe->all);
            EXPECT_EQ(probe->area, step.rows) << "level " << step.level;
        }
        m.render();
    }

    // Changes and returns between two ticks, or stays: nothing to draw, however
    // long it stays.
    const int steady = probe->requests;
    m.level = 4;
    m.level = 6;
    for (int i = 0; i < 100; ++i)
        m.meter.timerCallback();
    EXPECT_EQ(probe->requests, steady);

    // A paint that could not reach the changed rows (another repaint's clip)
    // leaves the column to be drawn whole at the next tick.
    m.level = 5;
    {
        Image img(Image::ARGB, 24, 90, true);
        Graphics g(img);
        g.reduceClipRegion(0, 60, 24, 30);
        m.meter.paint(g);
    }
    m.meter.timerCallback();
    EXPECT_EQ(probe->requests, steady + 1);
    EXPECT_TRUE(probe->all);
    m.render();

    m.meter.setSize(24, 91); // a resize: drawn whole at the next tick
    const int before = probe->requests;
    m.meter.timerCallback();
    EXPECT_EQ(probe->requests, before + 1);
    EXPECT_TRUE(probe->all);
}

TEST(LevelMeter, WithoutSourceNeverAsksToRepaint)
{
    LevelMeter meter;
    RepaintProbe* probe = new RepaintProbe;
    meter.setCachedComponentImage(probe);
    meter.setVisible(true);
    meter.setSize(24, 90);
    Image lit = solid(24, 90, litColour), dark = solid(24, 90, darkColour);
    meter.setImage(lit, dark, 0);
    const int afterSetup = probe->requests; // setSize itself may repaint
    for (int i = 0; i < 50; ++i)
        meter.timerCallback();
    EXPECT_EQ(probe->requests, afterSetup);

    Image img(Image::ARGB, 24, 90, true);
    Graphics g(img);
    meter.paint(g);
    EXPECT_EQ(img.getPixelAt(12, 10).getAlpha(), 0); // idle: draws nothing
}

// The meter costs nothing while its window is hidden; shown again, it asks at
// once to draw the level of that moment (a report that came while hidden).
TEST(LevelMeter, PollsOnlyWhileItsWindowShowsAndDrawsAtOnceWhenShownAgain)
{
    if (Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs X (run under Xvfb)";
    Component window;
    window.setSize(40, 100);
    Meter m(24, 90);
    window.addAndMakeVisible(m.meter);
    EXPECT_FALSE(m.meter.isPolling()) << "not on the screen yet";

    window.addToDesktop(0);
    window.setVisible(true);
    EXPECT_TRUE(m.meter.isPolling());

    window.setVisible(false);
    EXPECT_FALSE(m.meter.isPolling());
    RepaintProbe* probe = new RepaintProbe;
    m.meter.setCachedComponentImage(probe); // owned by the meter
    probe->requests = 0;
    m.level = 4;

    window.setVisible(true);
    EXPECT_TRUE(m.meter.isPolling());
    EXPECT_GE(probe->requests, 1) << "no repaint when the window showed again";
    EXPECT_EQ(litRows(m.render()).count, 60) << "four of six steps of 90 rows";

    // Shown, but nothing fills the source (no device): no polling; live
    // again, it draws the level of that moment at once.
    m.meter.setSourceLive(false);
    EXPECT_FALSE(m.meter.isPolling());
    window.setVisible(false);
    window.setVisible(true);
    EXPECT_FALSE(m.meter.isPolling()) << "showing again does not start a meter whose source is not live";
    probe->requests = 0;
    m.level = 2;
    m.meter.setSourceLive(true);
    EXPECT_TRUE(m.meter.isPolling());
    EXPECT_GE(probe->requests, 1) << "no repaint when the source came back";
    EXPECT_EQ(litRows(m.render()).count, 30);
    window.removeFromDesktop();
}
