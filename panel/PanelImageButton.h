// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An image button of the panel that assistive technology can read whole: its
// title and description (the component's), and a value and a press action
// the panel supplies, for buttons whose meaning is more than on or off.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PanelImageButton : public juce::ImageButton
{
public:
    using juce::ImageButton::ImageButton;

    // When set: read as the button's value ("Outputs 3+4"); otherwise "On"
    // or "Off" after its toggle state.
    std::function<juce::String()> accessibleValue;
    // When set: what an assistive "press" does (as Space or Enter would);
    // otherwise a click.
    std::function<void()> accessiblePress;
    // A lamp: read as a label with its state ("POWER, On"), never pressed.
    bool accessibleLamp = false;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};
