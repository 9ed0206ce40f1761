// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelKnob.h"

#include "VolumeScale.h"

using namespace juce;

namespace
{
// The knob's value in percent: read as the volume box shows it; a percent
// set is a turn of the knob to that percent's position, as typing it into
// the box does.
class PercentValue : public AccessibilityValueInterface
{
public:
    explicit PercentValue(Slider& s) : slider(s) {}

    bool isReadOnly() const override { return false; }
    double getCurrentValue() const override { return percentOfKnob(slider.getValue()); }

    void setValue(double percent) override
    {
        if (!std::isfinite(percent))
            return;
        const auto step = stepForPercent(roundToInt(jlimit(0.0, 100.0, percent)));
        Slider::ScopedDragNotification drag(slider);
        slider.setValue(-*step, sendNotificationSync);
    }

    String getCurrentValueAsString() const override { return slider.getTextFromValue(slider.getValue()); }

    // "33" or "33 %": a whole percent; anything else changes nothing.
    void setValueAsString(const String& text) override
    {
        const auto digits = text.trim().trimCharactersAtEnd("% ").trim();
        if (digits.isNotEmpty() && digits.length() <= 3 && digits.containsOnly("0123456789"))
            setValue(digits.getIntValue());
    }

    AccessibleValueRange getRange() const override { return { { 0.0, 100.0 }, 1.0 }; }

private:
    Slider& slider;
};
} // namespace

std::unique_ptr<AccessibilityHandler> PanelKnob::createAccessibilityHandler()
{
    return std::make_unique<AccessibilityHandler>(*this, AccessibilityRole::slider, AccessibilityActions {},
                                                  AccessibilityHandler::Interfaces { std::make_unique<PercentValue>(*this) });
}
