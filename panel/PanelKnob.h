// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The master knob (`Q480masterSlider`): a rotary slider over the knob
// positions -297..0 (VolumeScale.h) that assistive technology reads and sets
// as the volume the user sees, the volume box's percent (0 to 100), not as
// its position. Message thread.
#include <juce_gui_basics/juce_gui_basics.h>

class PanelKnob : public juce::Slider
{
public:
    using juce::Slider::Slider;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};
