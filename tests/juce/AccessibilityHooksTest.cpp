// SPDX-License-Identifier: GPL-3.0-or-later
// The patched accessibility hooks (juce/patches/0007-*): on Linux every
// handler's life and events, and announcements, reach whatever bridge is
// installed, and nothing happens while none is. A handler needs a component
// on the desktop, so this runs with an X server.
#include "Waiting.h"
#include "platform/AccessibilityHooks.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace
{
using Event = q480::platform::a11y_hooks::Event;

struct Recorder : q480::platform::a11y_hooks::Hooks
{
    Recorder() { q480::platform::a11y_hooks::installed = this; }
    ~Recorder() override { q480::platform::a11y_hooks::installed = nullptr; }
    void event(const juce::AccessibilityHandler& h, Event e) override { events.emplace_back(&h, e); }
    void announcement(const juce::String& text) override { announced.add(text); }
    bool saw(const juce::AccessibilityHandler* h, Event e) const
    {
        return std::find(events.begin(), events.end(), std::make_pair(h, e)) != events.end();
    }
    std::vector<std::pair<const juce::AccessibilityHandler*, Event>> events;
    juce::StringArray announced;
};

struct Dialog : juce::Component
{
    Dialog()
    {
        setBounds(50, 50, 200, 100);
        addAndMakeVisible(button);
        button.setBounds(10, 10, 80, 24);
    }
    juce::TextButton button { "OK" };
};
} // namespace

TEST(JuceAccessibilityHooks, HandlersLivesEventsAndAnnouncementsReachTheBridge)
{
    Recorder bridge;
    const juce::AccessibilityHandler* handler = nullptr;
    {
        Dialog dialog;
        dialog.addToDesktop(0);
        handler = dialog.button.getAccessibilityHandler();
        ASSERT_NE(handler, nullptr);
        EXPECT_TRUE(bridge.saw(handler, Event::created));

        // The framework's own notifications, as a widget sends them.
        dialog.button.setButtonText("Apply");
        handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
        EXPECT_TRUE(bridge.saw(handler, Event::valueChanged));
        dialog.button.setBounds(20, 10, 80, 24);
        EXPECT_TRUE(bridge.saw(handler, Event::movedOrResized));

        juce::AccessibilityHandler::postAnnouncement("Firmware updated", juce::AccessibilityHandler::AnnouncementPriority::high);
        EXPECT_EQ(bridge.announced, juce::StringArray("Firmware updated"));
        dialog.removeFromDesktop();
    }
    // The bridge drops its object for the handler when the handler goes.
    EXPECT_TRUE(bridge.saw(handler, Event::destroyed));
}

TEST(JuceAccessibilityHooks, WithNoBridgeInstalledNothingIsCalled)
{
    ASSERT_EQ(q480::platform::a11y_hooks::installed, nullptr);
    Dialog dialog;
    dialog.addToDesktop(0);
    auto* handler = dialog.button.getAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
    juce::AccessibilityHandler::postAnnouncement("nobody hears this", juce::AccessibilityHandler::AnnouncementPriority::low);
    dialog.removeFromDesktop();
}
