// SPDX-License-Identifier: GPL-3.0-or-later
#include "Q480LookAndFeel.h"

using namespace juce;

// Sets the default colours and overrides the drawing hooks that JUCE calls when it lays out and
// paints menu bars, combo boxes, labels, rotary knobs and alert boxes. Most backgrounds are
// transparent, so that the panel picture stays visible behind the controls. The class keeps no
// state of its own: sizes come from the arguments or the component, and the font methods are
// shared between measuring and drawing so that both agree.
Q480LookAndFeel::Q480LookAndFeel()
{
    // Alpha 00 makes these fills and outlines invisible. They are defaults: findColour returns a
    // component's own colour first if one was set on it.
    setColour(Slider::rotarySliderFillColourId, Colour(0x00000000));
    setColour(Slider::rotarySliderOutlineColourId, Colour(0x00000000));
    setColour(ComboBox::arrowColourId, Colour(0xffefebeb));
    setColour(ComboBox::textColourId, Colour(0xff000000));
    setColour(ComboBox::backgroundColourId, Colour(0x00000000));
    setColour(ComboBox::outlineColourId, Colour(0x00000000));
    setColour(ComboBox::buttonColourId, Colour(0x00000000));
    setColour(ComboBox::focusedOutlineColourId, Colour(0x00000000));
    setColour(PopupMenu::backgroundColourId, Colour(0xff292828));
    setColour(PopupMenu::highlightedBackgroundColourId, Colour(0xff01fc01));
    setColour(PopupMenu::textColourId, Colour(0xfff5f5f5));
    setColour(PopupMenu::highlightedTextColourId, Colour(0xff000000));
}

Q480LookAndFeel::~Q480LookAndFeel() = default;

void Q480LookAndFeel::drawAlertBox(Graphics& g, AlertWindow& alert, const Rectangle<int>& textArea,
                                   TextLayout& textLayout)
{
    // The alert's message is laid out in a wider area than the base class
    // would give it, so long firmware messages are not cut.
    const Rectangle<int> grown(textArea.getX() - 100, textArea.getY() - 100,
                               jmax(0, textArea.getWidth() + 200), jmax(0, textArea.getHeight() + 200));
    LookAndFeel_V4::drawAlertBox(g, alert, grown, textLayout);
}

void Q480LookAndFeel::drawMenuBarBackground(Graphics& g, int width, int height, bool, MenuBarComponent&)
{
    // Fully transparent: the panel picture shows through the bar.
    const Colour top(0x00ffffff);
    g.setColour(top);
    g.fillRect(0, 0, width, 1);
    g.fillRect(0, height - 1, width, 1);
    // darker() changes the colour channels and keeps alpha at 0, so both ends of the gradient are
    // transparent.
    g.setGradientFill(ColourGradient(top, 0.0f, 0.0f, top.darker(0.2f), 0.0f, (float) height, false));
    g.fillRect(0, 1, width, height - 2);
}

Font Q480LookAndFeel::getMenuBarFont(MenuBarComponent& bar, int, const String&)
{
    return Font((float) bar.getHeight() * 0.7f, Font::plain);
}

int Q480LookAndFeel::getMenuBarItemWidth(MenuBarComponent& bar, int itemIndex, const String& itemText)
{
    // Rounding up keeps the item from being narrower than its text; the centred title gets about
    // 30 pixels on each side. A text 41.3 wide gives 42 + 60 = 102.
    return (int) std::ceil(getMenuBarFont(bar, itemIndex, itemText).getStringWidthFloat(itemText)) + 60;
}

void Q480LookAndFeel::drawMenuBarItem(Graphics& g, int width, int height, int itemIndex, const String& itemText,
                                      bool isMouseOverItem, bool isMenuOpen, bool, MenuBarComponent& bar)
{
    Colour text;
    if (!bar.isEnabled()) // also false when a parent is disabled
    {
        const Colour off = bar.findColour(TextButton::textColourOffId);
        // The uint8 cast picks the 0 to 255 overload of withAlpha, not the float one that takes 0
        // to 1. An opaque 255 becomes 128.
        text = off.withAlpha((uint8) jmin(255, roundToInt(off.getAlpha() * 0.5)));
    }
    else if (isMenuOpen || isMouseOverItem)
    {
        // The same grey as the pop-up menu background, so an open title blends with its menu.
        g.fillAll(Colour(0xff292828));
        text = bar.findColour(TextButton::textColourOnId);
    }
    else
    {
        text = bar.findColour(TextButton::textColourOffId);
    }

    // Runs after the state colours are chosen, so a mismatch overrides hover, open and disabled
    // looks alike. The title is compared literally, and only the bar's direct parent is asked.
    if (itemText == "Update")
        if (auto* owner = dynamic_cast<const FirmwareVersionProvider*>(bar.getParentComponent()))
            if (isFirmwareMismatch(owner->getFirmwareMajor(), owner->getFirmwareMinor()))
            {
                g.setColour(Colours::yellow);
                g.fillRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, 2.0f);
                text = Colours::red;
            }

    g.setColour(text);
    g.setFont(getMenuBarFont(bar, itemIndex, itemText));
    // One line only; a minimum scale of 0 asks JUCE for its default squeeze limit.
    g.drawFittedText(itemText, 0, 0, width, height, Justification::centred, 1, 0.0f);
}

void Q480LookAndFeel::drawComboBox(Graphics& g, int width, int height, bool, int, int, int, int, ComboBox& box)
{
    const float corner = box.findParentComponentOfClass<ChoicePropertyComponent>() != nullptr ? 0.0f : 3.0f;
    g.setColour(box.findColour(ComboBox::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, corner);
    g.setColour(box.findColour(ComboBox::outlineColourId));
    // The half-pixel inset keeps the one-pixel stroke inside the box: at width 100 it runs from
    // 0.5 to 99.5.
    g.drawRoundedRectangle(0.5f, 0.5f, (float) jmax(0, width - 1), (float) jmax(0, height - 1), corner, 1.0f);
}

Font Q480LookAndFeel::getComboBoxFont(ComboBox& box)
{
    // A box 12 high gets 10.2; one 20 high would get 17 and is capped at 13.
    return Font(jmin(13.0f, (float) box.getHeight() * 0.85f), Font::plain);
}

void Q480LookAndFeel::positionComboBoxText(ComboBox& box, Label& label)
{
    label.setBounds(15, 2, box.getWidth() - 5, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

PopupMenu::Options Q480LookAndFeel::getOptionsForComboBoxPopupMenu(ComboBox& box, Label& label)
{
    // Rows take the label's height, which positionComboBoxText sets to the box height less 2.
    return PopupMenu::Options()
        .withTargetComponent(&box)
        .withItemThatMustBeVisible(box.getSelectedId())
        .withMinimumWidth(box.getWidth())
        .withMaximumNumColumns(1)
        .withStandardItemHeight(label.getHeight());
}

BorderSize<int> Q480LookAndFeel::getLabelBorderSize(Label&)
{
    return BorderSize<int>(0);
}

void Q480LookAndFeel::drawRotarySlider(Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float startAngle, float endAngle, Slider&)
{
    // The knob is part of the panel picture: the pointer dot is filled fully
    // transparent so the picture underneath stays as it is.
    const float r = (float) jmin(width / 2, height / 2);
    constexpr float k = 1.1f; // control-point distance for a radius-2 circle
    Path dot;
    // Drawn around the origin pointing up, with the dot's top 4 pixels inside the radius: r = 20
    // puts its centre at (0, -14).
    dot.startNewSubPath(0.0f, 4.0f - r);
    dot.cubicTo(k, 4.0f - r, 2.0f, 6.0f - r - k, 2.0f, 6.0f - r);
    dot.cubicTo(2.0f, 6.0f - r + k, k, 8.0f - r, 0.0f, 8.0f - r);
    dot.cubicTo(-k, 8.0f - r, -2.0f, 6.0f - r + k, -2.0f, 6.0f - r);
    dot.cubicTo(-2.0f, 6.0f - r - k, -k, 4.0f - r, 0.0f, 4.0f - r);
    dot.closeSubPath();
    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    // Rotation must come before translation, so that the dot turns about the knob's centre.
    dot.applyTransform(AffineTransform::rotation(angle).translated((float) x + (float) width * 0.5f,
                                                                   (float) y + (float) height * 0.5f));
    g.setColour(Colour(0x00000000));
    g.fillPath(dot);
}
