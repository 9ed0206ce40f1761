// SPDX-License-Identifier: GPL-3.0-or-later
// The window's bounds constrainer, the window-position save rule and the
// command-line rule: no window needed.
#include "KPXBorderBoundsConstrainer.h"
#include "PanelCommandLine.h"
#include "WindowPosition.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
TEST(WindowPosition, SaveAfterMoveRule)
{
    const std::pair<const char*, bool> cases[] = {
        { "0 12 610 508", false }, // the place a fresh window reports
        { "0 40 610 508", false },
        { "0 -5 610 508", false },
        { "0 41 610 508", true },
        { "5 12 610 508", true },
        { "-1 0 610 508", true },
        { "fs 0 12 1280 1024", false },
        { "FS 5 12 1280 1024", true }, // "fs" in any case
        { "fs 0 41 1280 1024", true },
        { "0 12 610 508 frame 30 2 2 2", false }, // the framework's Linux frame suffix
        { "100 200 610 508 frame 30 2 2 2", true },
        { "fs 100 200 610 508 frame 30 2 2 2", true },
        { " 100\t200\r\n610   508 \n", true }, // any white space between tokens
        { "abc 50 610 508", true },            // x reads 0, y 50
        { "abc def 610 508", false },          // both read 0
        { "99999999999 5 610 508", true },
        { "0 -99999999999 610 508", false },
        { "100 200 610 508 extra", false }, // token counts the framework never writes
        { "100 200 610", false },
        { "fs 100 200 610 508 9", false },
        { "100 200 610 508 frame", false },
        { "100 200 610 508 frame 1 2 3 4 5", false },
        { "", false },
        { "garbage", false },
    };
    for (auto& [state, saved] : cases)
        EXPECT_EQ(shouldSaveWindowPositionAfterMove(state), saved) << '"' << state << '"';
}

TEST(WindowPosition, TokensAndFullScreen)
{
    const auto tokens = windowStateTokens("  fs\t1 2\r\n3   4 ");
    EXPECT_EQ(tokens, juce::StringArray({ "fs", "1", "2", "3", "4" }));
    EXPECT_TRUE(isFullScreenWindowState(tokens));
    EXPECT_TRUE(isFullScreenWindowState(windowStateTokens("Fsx 1 2 3 4")));
    EXPECT_FALSE(isFullScreenWindowState(windowStateTokens("1 fs 2 3 4")));
    EXPECT_FALSE(isFullScreenWindowState({}));
}

// Hand-edited values never reach the framework's restore unless they have
// the shape it writes with values it can add without overflowing.
TEST(WindowPosition, RestorableStrings)
{
    const std::pair<const char*, bool> cases[] = {
        { "100 200 610 508", true },
        { "-50 -20 610 508", true }, // a screen left of or above the main one
        { "+5 6 7 8", true },
        { "fs 0 0 1280 1024", true },
        { "100 200 610 508 frame 30 2 2 2", true },
        { "0 0 0 508", false }, // empty area
        { "1 2 -3 4", false },
        { "99999999999 0 610 508", false },
        { "1000001 0 610 508", false },
        { "0 -2147483648 610 508", false },
        { "12abc 0 610 508", false },
        { "1.5 0 610 508", false },
        { "- 0 610 508", false },
        { "1 2 3", false },
        { "1 2 3 4 5", false },
        { "1 2 3 4 frame a b c d", false },
        { "1 2 3 4 frame 1 2 3 99999999", false },
        { "", false },
        { "<VALUE/>", false },
    };
    for (auto& [state, ok] : cases)
        EXPECT_EQ(isRestorableWindowPosition(state), ok) << '"' << state << '"';
}

TEST(PanelCommandLine, RestoreDefaultsWords)
{
    const std::pair<const char*, bool> cases[] = {
        { "/default", true },
        { "/defaults", true },
        { "/DEFAULT", true },
        { "/DeFaultS", true },
        { "/default x", false },
        { "/default /default", false },
        { " /default", false },
        { "/defaultss", false },
        { "default", false },
        { "", false },
        { "-default", false },
    };
    for (auto& [line, restore] : cases)
        EXPECT_EQ(isRestoreDefaultsCommandLine(line), restore) << '"' << line << '"';
}

TEST(PanelCommandLine, ShowWindowWord)
{
    const std::pair<const char*, bool> cases[] = {
        { "/show", true },
        { "/SHOW", true },
        { "/show x", false },
        { "/default", false },
        { "show", false },
        { "", false },
    };
    for (auto& [line, show] : cases)
    {
        EXPECT_EQ(isShowWindowCommandLine(line), show) << '"' << line << '"';
        EXPECT_FALSE(show && isRestoreDefaultsCommandLine(line)) << '"' << line << '"';
    }
}

class Constrainer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        c.setLimitsForWindowSize(770, 641);
        c.frameBorder = juce::BorderSize<int>(30, 2, 3, 4); // top, left, bottom, right
    }

    // The content size of an outer rectangle (its position may be anywhere,
    // even at the edge of the int range).
    juce::Rectangle<int> content(juce::Rectangle<int> outer) const
    {
        return { outer.getWidth() - c.frameBorder.getLeftAndRight(),
                 outer.getHeight() - c.frameBorder.getTopAndBottom() - c.extraTopInset };
    }
    juce::Rectangle<int> outer(juce::Rectangle<int> contentArea) const
    {
        return c.frameBorder.addedTo(contentArea.withTop(contentArea.getY() - c.extraTopInset));
    }

    void expectWithinLimitsAndRatio(juce::Rectangle<int> contentArea) const
    {
        EXPECT_GE(contentArea.getWidth(), 560);
        EXPECT_LE(contentArea.getWidth(), 770);
        EXPECT_GE(contentArea.getHeight(), 466);
        EXPECT_LE(contentArea.getHeight(), 641);
        // The base rounds one side from the other.
        const double ratio = 770.0 / 641.0;
        EXPECT_TRUE(contentArea.getHeight() == juce::roundToInt(contentArea.getWidth() / ratio)
                    || contentArea.getWidth() == juce::roundToInt(contentArea.getHeight() * ratio))
            << contentArea.toString();
    }

    BorderBoundsConstrainer c;
    const juce::Rectangle<int> limits { 0, 0, 1920, 1080 };
};

TEST_F(Constrainer, LimitsFollowTheContentSize)
{
    EXPECT_DOUBLE_EQ(c.getFixedAspectRatio(), 770.0 / 641.0);
    EXPECT_EQ(c.getMinimumWidth(), 560);
    EXPECT_EQ(c.getMinimumHeight(), 466);
    EXPECT_EQ(c.getMaximumWidth(), 770);
    EXPECT_EQ(c.getMaximumHeight(), 641);
}

// Dragging an edge or corner: the content keeps 770:641 within its limits,
// and the window keeps its centre.
TEST_F(Constrainer, ResizeKeepsRatioLimitsAndCentre)
{
    const auto previous = outer({ 200, 100, 700, 583 });
    const juce::Rectangle<int> proposals[] = {
        previous.withSize(3000, 3000), // far too big
        previous.withSize(40, 40),     // far too small
        previous.withSize(700, 560),   // wrong ratio, in range
        previous.withSize(606, 500),
        { 150, 60, 760, 700 }, // dragged up and left
    };
    struct Edges
    {
        bool top, left, bottom, right;
    };
    const Edges edges[] = { { false, false, true, true }, { true, true, false, false }, { false, false, false, true }, { true, false, false, false } };
    for (auto& e : edges)
        for (auto p : proposals)
        {
            SCOPED_TRACE(p.toString() + " edges " + juce::String(int(e.top)) + juce::String(int(e.left))
                         + juce::String(int(e.bottom)) + juce::String(int(e.right)));
            auto b = p;
            c.checkBounds(b, previous, limits, e.top, e.left, e.bottom, e.right);
            expectWithinLimitsAndRatio(content(b));
            EXPECT_EQ(b.getX(), previous.getX() + previous.getWidth() / 2 - b.getWidth() / 2);
            EXPECT_EQ(b.getY(), previous.getY() + previous.getHeight() / 2 - b.getHeight() / 2);
            EXPECT_LE(std::abs(b.getCentreX() - previous.getCentreX()), 1);
            EXPECT_LE(std::abs(b.getCentreY() - previous.getCentreY()), 1);
        }
}

// Moving never shifts the window, even when its size is corrected (a size
// that breaks the limits, e.g. from a hand-edited settings value).
TEST_F(Constrainer, MoveNeverShifts)
{
    const auto previous = outer({ 200, 100, 700, 583 });
    const juce::Rectangle<int> proposals[] = {
        previous.withPosition(300, 400),
        previous.withPosition(-500, -40),
        { 10, 20, 1000, 300 },
        { 10, 20, 1, 1 },
        { 0, 0, -50, -50 },
        { INT_MAX - 10, INT_MIN + 10, INT_MAX, INT_MAX },
        { INT_MIN, INT_MAX, 5, INT_MAX },
    };
    for (auto p : proposals)
    {
        SCOPED_TRACE(p.toString());
        auto b = p;
        c.checkBounds(b, previous, limits, false, false, false, false);
        EXPECT_EQ(b.getPosition(), p.getPosition());
        expectWithinLimitsAndRatio(content(b));
    }
    auto same = previous;
    c.checkBounds(same, previous, limits, false, false, false, false);
    EXPECT_EQ(same, previous) << "a window within its limits is left as it is";
}

// The extra top inset is taken off the content area before the checks and
// put back after them.
TEST_F(Constrainer, ExtraTopInsetIsOutsideTheRatio)
{
    c.extraTopInset = 20;
    auto b = juce::Rectangle<int>(10, 10, 1000, 1000);
    c.checkBounds(b, b, limits, false, false, false, false);
    EXPECT_EQ(b.getWidth(), 770 + 2 + 4);
    EXPECT_EQ(b.getHeight(), 641 + 20 + 30 + 3);
}
// The window manager reports the frame only once it has framed the window,
// and may change it: each check reads it anew. Read once, the frame of an
// unframed window (none) made the limits handed to the window manager a
// frame's width and height too small.
TEST_F(Constrainer, FrameIsReadAtEachCheck)
{
    juce::BorderSize<int> frame;
    c.frameSource = [&] { return frame; };
    for (const auto f : { juce::BorderSize<int>(), juce::BorderSize<int>(20, 1, 5, 1), juce::BorderSize<int>(29, 5, 5, 5) })
    {
        frame = f;
        auto b = f.addedTo(juce::Rectangle<int>(0, 0, 1 << 24, 1 << 24));
        c.checkBounds(b, b, limits, false, false, true, true);
        EXPECT_EQ(f.subtractedFrom(b).getWidth(), 770) << f.getTop();
        EXPECT_EQ(f.subtractedFrom(b).getHeight(), 641) << f.getTop();
        EXPECT_EQ(c.frameBorder, f);
    }
}

// For window managers that ignore the aspect ratio: which client sizes fit,
// and the nearest one that does, led by the side that moved more.
TEST_F(Constrainer, NearestFittingClientSize)
{
    struct Case
    {
        juce::Rectangle<int> size, previous;
        bool fits;
        juce::Rectangle<int> nearest;
    };
    const Case cases[] = {
        { { 770, 641 }, { 610, 508 }, true, { 770, 641 } },
        { { 560, 466 }, { 610, 508 }, true, { 560, 466 } },
        { { 610, 508 }, { 770, 641 }, true, { 610, 508 } },  // 507.8: rounded
        { { 710, 590 }, { 770, 641 }, true, { 710, 590 } },  // 591.05, a pixel off
        { { 730, 432 }, { 610, 508 }, false, { 730, 608 } }, // wider by more than lower: width leads
        { { 730, 432 }, { 770, 641 }, false, { 560, 466 } }, // lower by more: height leads, to the minimum
        { { 300, 900 }, { 730, 608 }, false, { 560, 466 } },
        { { 2000, 2000 }, { 560, 466 }, false, { 770, 641 } },
        { { 771, 642 }, { 770, 641 }, false, { 770, 641 } },
        { { 559, 466 }, { 560, 466 }, false, { 560, 466 } },
        { { 0, 0 }, { 0, 0 }, false, { 560, 466 } },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.size.toString() + " after " + k.previous.toString());
        EXPECT_EQ(c.fitsClientSize(k.size), k.fits);
        const auto nearest = c.nearestFittingClientSize(k.size, k.previous);
        EXPECT_EQ(nearest, k.nearest);
        EXPECT_TRUE(c.fitsClientSize(nearest));
    }
}
} // namespace
