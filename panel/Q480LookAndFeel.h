// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The control panel's look-and-feel: a dark LookAndFeel_V4 whose knob draws
// nothing over the panel picture, whose labels have no inner border, and whose
// menu bar, combo boxes, pop-up menus and alert boxes use the panel's colours.
#include "ExpectedFirmware.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Implemented by the component that owns a menu bar drawn with Q480LookAndFeel
// (the panel): it tells the look-and-feel which firmware the connected device
// runs, so that the "Update" title can be highlighted while it mismatches.
// A bar whose parent does not implement this is never highlighted.
class FirmwareVersionProvider
{
public:
    virtual ~FirmwareVersionProvider() = default;
    // Major 0 means no version has been received yet.
    virtual int getFirmwareMajor() const = 0;
    virtual int getFirmwareMinor() const = 0;
};

// The mismatch rule (an unknown version, major 0, is not a mismatch).
using q480::firmware::isFirmwareMismatch;

class Q480LookAndFeel : public juce::LookAndFeel_V4
{
public:
    Q480LookAndFeel();
    ~Q480LookAndFeel() override;

    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;

    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    int getMenuBarItemWidth(juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    juce::Font getMenuBarFont(juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    void drawMenuBarItem(juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                         bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar,
                         juce::MenuBarComponent&) override;

    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox&, juce::Label&) override;

    juce::BorderSize<int> getLabelBorderSize(juce::Label&) override;

    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};
