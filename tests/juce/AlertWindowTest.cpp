// SPDX-License-Identifier: GPL-3.0-or-later
// The patched alert window: its message is its accessible description
// (juce/patches/0008-*), and its icon is drawn whole inside the box, in the
// column left of the message (juce/patches/0010-*).
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
constexpr int boxWidth = 420, boxHeight = 160;

// The box drawn by the look and feel the programs use, with nothing else on it.
juce::Image drawBox(juce::AlertWindow& alert)
{
    juce::LookAndFeel_V4 lookAndFeel;
    alert.setLookAndFeel(&lookAndFeel);
    alert.setSize(boxWidth, boxHeight);
    juce::Image image(juce::Image::ARGB, boxWidth, boxHeight, true);
    {
        juce::Graphics g(image);
        juce::TextLayout noText;
        lookAndFeel.drawAlertBox(g, alert, { 90, 30, boxWidth - 100, 60 }, noText);
    }
    alert.setLookAndFeel(nullptr);
    return image;
}
} // namespace

TEST(JuceAlertWindow, TheMessageIsTheWindowsDescription)
{
    juce::AlertWindow alert("Firmware update", "The Q480 restarts when the update is done.", juce::MessageBoxIconType::InfoIcon);
    alert.addButton("OK", 1);
    alert.addToDesktop(0);
    auto* handler = alert.getAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::dialogWindow);
    EXPECT_EQ(handler->getDescription(), "The Q480 restarts when the update is done.");
    alert.removeFromDesktop();
}

// Where the icon's colour is, and where the box's edge is. Before, the icon
// was drawn from outside the top-left corner and the edge cut it off.
TEST(JuceAlertWindow, TheIconIsDrawnWholeInsideTheBox)
{
    for (const auto type : { juce::MessageBoxIconType::InfoIcon, juce::MessageBoxIconType::WarningIcon,
                             juce::MessageBoxIconType::QuestionIcon })
    {
        SCOPED_TRACE((int) type);
        juce::AlertWindow alert("title", {}, type);
        const auto image = drawBox(alert);
        const auto background = alert.findColour(juce::AlertWindow::backgroundColourId);

        // The icon's pixels: whatever differs from the background, away from
        // the rounded outline.
        juce::Rectangle<int> icon;
        for (int y = 3; y < boxHeight - 3; ++y)
            for (int x = 3; x < boxWidth - 3; ++x)
                if (image.getPixelAt(x, y) != background)
                    icon = icon.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : icon.getUnion({ x, y, 1, 1 });

        ASSERT_FALSE(icon.isEmpty()) << "no icon drawn";
        EXPECT_GE(icon.getX(), 8);
        EXPECT_GE(icon.getY(), 12);
        EXPECT_LE(icon.getRight(), 80) << "the icon reaches into the message's column";
        EXPECT_LE(icon.getBottom(), boxHeight - 8);
        EXPECT_GE(icon.getWidth(), 40) << "the icon is too small to see";
    }
}
