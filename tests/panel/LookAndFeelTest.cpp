// SPDX-License-Identifier: GPL-3.0-or-later
// Q480LookAndFeel: fonts and sizes of menu bar and combo box, the label border,
// the invisible knob and the "Update" highlight, checked on drawn pixels.
#include <gtest/gtest.h>
#include "Q480LookAndFeel.h"

using namespace juce;

namespace
{
// Draws menu titles, the bar's background and a rotary knob into transparent images through
// Q480LookAndFeel and reads the pixels back; fonts, widths and borders are compared as plain
// numbers. The menu bar tests share a fixture that holds the look and feel, the model and the bar,
// and draw single titles with drawItem. For the highlight the bar sits inside a FirmwareOwner,
// whose version the test changes before each drawing. Since the images start transparent, a pixel
// with alpha 0 was not painted.
struct EmptyMenus : MenuBarModel
{
    StringArray getMenuBarNames() override { return { "File", "Update" }; }
    PopupMenu getMenuForIndex(int, const String&) override { return {}; }
    void menuItemSelected(int, int) override {}
};

// Stands in for the panel that owns the menu bar.
struct FirmwareOwner : Component, FirmwareVersionProvider
{
    // Written directly by the test; the getters pass on whatever stands here when the title is
    // drawn.
    int major = 0, minor = 0;
    int getFirmwareMajor() const override { return major; }
    int getFirmwareMinor() const override { return minor; }
};

struct MenuBarFixture : ::testing::Test
{
    Q480LookAndFeel lf;
    EmptyMenus model;
    // Declared after model and lf: it is built from the model's address and is destroyed before
    // both.
    MenuBarComponent bar { &model };
    MenuBarFixture()
    {
        bar.setLookAndFeel(&lf);
        bar.setSize(300, 20);
    }
    ~MenuBarFixture() override { bar.setLookAndFeel(nullptr); }

    // Calls the look and feel directly, not through the bar's paint. The three flags (mouse over
    // item, menu open, mouse over bar) are false, so no hover colour mixes with the ones tested.
    Image drawItem(const String& title, int width = 110, int height = 20)
    {
        Image img(Image::ARGB, width, height, true);
        Graphics g(img);
        lf.drawMenuBarItem(g, width, height, 0, title, false, false, false, bar);
        return img;
    }
};

bool isYellow(Colour c) { return c.getAlpha() == 255 && c.getRed() > 240 && c.getGreen() > 240 && c.getBlue() < 20; }

// One pixel is enough. The yellow fill has green above 240 and cannot count as red, nor can glyph
// edges blended mostly with it.
bool hasRedText(const Image& img)
{
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
        {
            const auto c = img.getPixelAt(x, y);
            if (c.getRed() > 200 && c.getGreen() < 80 && c.getBlue() < 80)
                return true;
        }
    return false;
}
} // namespace

TEST_F(MenuBarFixture, TwentyPixelBarUsesFourteenPixelFontAndTitleWidthPlusSixty)
{
    EXPECT_FLOAT_EQ(lf.getMenuBarFont(bar, 0, "File").getHeight(), 14.0f);
    for (const String title : { "File", "Config", "Help", "Update" })
    {
        // The text width is rounded up before the 60 px are added: 24.3 px of text would give 25 +
        // 60 = 85.
        const float text = Font(14.0f).getStringWidthFloat(title);
        EXPECT_EQ(lf.getMenuBarItemWidth(bar, 0, title), (int) std::ceil(text) + 60) << title;
    }
}

TEST_F(MenuBarFixture, UpdateTitleHighlightedOnlyForAKnownMismatchingVersion)
{
    // Dies before the fixture's bar does; a Component lets go of its children without deleting
    // them.
    FirmwareOwner panel;
    panel.addAndMakeVisible(bar);

    struct Case
    {
        int major, minor;
        const char* title;
        bool highlighted;
    };
    // Major 0 means unknown whatever the minor, hence 0.7. 1.2 shares the major of 1.3 and 2.3 its
    // minor, so comparing just one of the two numbers would fail here.
    const Case cases[] = {
        { 0, 0, "Update", false }, { 0, 7, "Update", false }, // not yet known
        { 1, 3, "Update", false },                            // the matching firmware
        { 1, 2, "Update", true },
        { 2, 3, "Update", true },
        { 1, 2, "File", false },
        { 2, 0, "update", false }, // other titles, exact match only
    };
    for (const auto& c : cases)
    {
        panel.major = c.major;
        panel.minor = c.minor;
        const Image img = drawItem(c.title);
        const auto where = String(c.title) + " at " + String(c.major) + "." + String(c.minor);
        // The left margin holds no text: it shows the fill alone.
        EXPECT_EQ(isYellow(img.getPixelAt(4, 10)), c.highlighted) << where;
        EXPECT_EQ(hasRedText(img), c.highlighted) << where;
        if (!c.highlighted)
        {
            // Not being yellow is too little: without the highlight the margin must stay
            // unpainted.
            EXPECT_EQ(img.getPixelAt(4, 10).getAlpha(), 0) << where;
        }
    }
}

TEST_F(MenuBarFixture, BarOutsideAPanelIsNeverHighlighted)
{
    Component plainParent;
    plainParent.addAndMakeVisible(bar);
    const Image img = drawItem("Update");
    EXPECT_FALSE(isYellow(img.getPixelAt(4, 10)));
    EXPECT_FALSE(hasRedText(img));
}

TEST_F(MenuBarFixture, BarBackgroundIsTransparent)
{
    Image img(Image::ARGB, 300, 20, true);
    Graphics g(img);
    lf.drawMenuBarBackground(g, 300, 20, true, bar);
    // Reads all rows but only nine columns, 0 to 296, which is enough to meet a fill or a line
    // across the bar.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 300; x += 37)
            ASSERT_EQ(img.getPixelAt(x, y).getAlpha(), 0) << x << "," << y;
}

TEST(Q480LookAndFeel, ComboBoxFontIsEightyFivePercentOfHeightCappedAtThirteen)
{
    Q480LookAndFeel lf;
    ComboBox box;
    // 85 % of 20 is 17, cut to 13; 10 gives 8.5, and 15 gives 12.75, just under the cap.
    const std::pair<int, float> cases[] = { { 20, 13.0f }, { 10, 8.5f }, { 15, 12.75f } };
    for (auto [height, font] : cases)
    {
        box.setSize(120, height);
        EXPECT_FLOAT_EQ(lf.getComboBoxFont(box).getHeight(), font) << height;
    }

    Label label;
    box.setSize(120, 20);
    lf.positionComboBoxText(box, label);
    EXPECT_EQ(label.getBounds(), Rectangle<int>(15, 2, 115, 18));
    // positionComboBoxText sets the label's font as well as its bounds, to the same capped size.
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 13.0f);
}

TEST(Q480LookAndFeel, LabelHasNoInnerBorder)
{
    Q480LookAndFeel lf;
    Label label("l", "100");
    label.setLookAndFeel(&lf);
    EXPECT_EQ(lf.getLabelBorderSize(label), BorderSize<int>(0));
    label.setLookAndFeel(nullptr);
}

TEST(Q480LookAndFeel, KnobDrawsNothingAtAnyPosition)
{
    Q480LookAndFeel lf;
    Slider knob(Slider::RotaryHorizontalVerticalDrag, Slider::NoTextBox);
    knob.setLookAndFeel(&lf);
    knob.setRange(-297.0, 0.0, 1.0);
    knob.setSize(227, 226);
    // Both ends of the range and a value near its middle, as a pointer or arc would move with the
    // value.
    for (double v : { -297.0, -148.0, 0.0 })
    {
        knob.setValue(v, dontSendNotification);
        Image img(Image::ARGB, 227, 226, true);
        Graphics g(img);
        knob.paintEntireComponent(g, false);
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                ASSERT_EQ(img.getPixelAt(x, y).getAlpha(), 0) << "value " << v << " at " << x << "," << y;
    }
    knob.setLookAndFeel(nullptr);
}
