// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelImageButton.h"

using namespace juce;

namespace
{
// Gives assistive technology a role, a state, a text value and a press for an image button.
// createAccessibilityHandler builds the actions and a value function; Handler picks the role and
// passes that function to ReadOnlyText, which calls it at each read. Values are therefore current,
// but role and actions are fixed once the handler is built, so accessibleLamp must be set before
// that.
class ReadOnlyText : public AccessibilityTextValueInterface
{
public:
    explicit ReadOnlyText(std::function<String()> f) : text(std::move(f)) {}
    bool isReadOnly() const override { return true; }
    String getCurrentValueAsString() const override { return text(); }
    void setValueAsString(const String&) override {}

private:
    std::function<String()> text;
};

// As the framework's own button handler, with the panel's value and press.
class Handler : public AccessibilityHandler
{
public:
    // A lamp is a label even if it toggles. A toggling button with its own value is a plain
    // button, as on or off would not describe it.
    Handler(PanelImageButton& b, AccessibilityActions actions, std::function<String()> value)
        : AccessibilityHandler(b,
                               b.accessibleLamp                         ? AccessibilityRole::label
                               : b.isToggleable() && !b.accessibleValue ? AccessibilityRole::toggleButton
                                                                        : AccessibilityRole::button,
                               std::move(actions),
                               Interfaces { std::make_unique<ReadOnlyText>(std::move(value)) }),
          button(b)
    {
    }

    AccessibleState getCurrentState() const override
    {
        auto state = AccessibilityHandler::getCurrentState();
        // The same condition that gives the toggleButton role; the two must change together, or
        // role and checked state disagree.
        if (button.isToggleable() && !button.accessibleValue && !button.accessibleLamp)
        {
            state = state.withCheckable();
            if (button.getToggleState())
                state = state.withChecked();
        }
        return state;
    }

private:
    PanelImageButton& button;
};
} // namespace

std::unique_ptr<AccessibilityHandler> PanelImageButton::createAccessibilityHandler()
{
    auto actions = accessibleLamp ? AccessibilityActions()
                                  : AccessibilityActions().addAction(AccessibilityActionType::press, [this] {
                                        // Looked up at press time, so accessiblePress may be set
                                        // or replaced after the handler exists.
                                        if (accessiblePress)
                                            accessiblePress();
                                        else
                                            triggerClick();
                                    });
    auto value = [this] {
        if (accessibleValue)
            return accessibleValue();
        return String(getToggleState() ? "On" : "Off");
    };
    return std::make_unique<Handler>(*this, std::move(actions), std::move(value));
}
