// SPDX-License-Identifier: GPL-3.0-or-later
// The loader's window: its layout, and that it renders what the update flow
// decides, with the flow's timers running on the message loop.
#include "LoaderFixture.h"
#include "MainComponent2.h"
#include "Waiting.h"

#include <algorithm>

namespace
{
class LoaderWindowTest : public LoaderUsbTest
{
protected:
    void TearDown() override
    {
        component.reset();
        GLOBAL_provideEnable = false;
        kpx_stop_search_worker(pollingSearchTask);
        pollingSearchTask.command = MySearchTask::CommandNone;
        LoaderUsbTest::TearDown();
    }
    std::unique_ptr<MainDFUComponent> component;
};
} // namespace

TEST_F(LoaderWindowTest, ShowsTheFlowsTextAndHandsTheClickToIt)
{
    current_device_dfu_state = {};
    q480dev::VirtualQ480Usb::Options o;
    o.major = 1;
    o.minor = 2;
    plugDevice(o);
    component = std::make_unique<MainDFUComponent>();
    EXPECT_EQ(component->updateButton->getButtonText(), "Update to v1.3");
    EXPECT_FALSE(component->updateButton->isEnabled());

    ASSERT_TRUE(pumpUntil([&] { return component->updateButton->isEnabled(); }));
    // The text box keeps lines, not their carriage returns.
    EXPECT_EQ(component->textEditor->getText(), "Firmware: v1.2 found.\nPlease upgrade firmware...");

    // The click is delivered asynchronously; the test stops pumping before
    // the next tick would take the flow on towards the download.
    component->updateButton->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return current_device_dfu_state.state >= DfuUpdateFlow::UpdateRequested; }));
    EXPECT_FALSE(component->updateButton->isEnabled());
}

// The mode never starts an update, also with a device that needs one: the
// update button is out of reach of the mouse, the keyboard and a click
// delivered to it all the same.
TEST_F(LoaderWindowTest, ProvideEnableModeLaysOutOnlyTheEnableButtonAndNeverStartsAnUpdate)
{
    current_device_dfu_state = {};
    q480dev::VirtualQ480Usb::Options o;
    o.major = 1;
    o.minor = 2;
    auto d = plugDevice(o);
    GLOBAL_provideEnable = true;
    component = std::make_unique<MainDFUComponent>();
    EXPECT_EQ(component->enableDriversButton->getBounds(), juce::Rectangle<int>(75, 20, 250, 34));
    EXPECT_TRUE(component->enableDriversButton->isVisible());
    EXPECT_TRUE(component->enableDriversButton->isEnabled());
    EXPECT_EQ(component->enableDriversButton->getButtonText(), "Enable\ndevice drivers");
    EXPECT_TRUE(component->updateButton->getBounds().isEmpty());
    EXPECT_EQ(component->textEditor->getBounds(), juce::Rectangle<int>(10, 64, 380, 126));
    EXPECT_FALSE(component->disableDriversButton->isVisible());

    // The window still shows the version found; the flow would offer the update.
    const bool shown = pumpUntil([&] { return component->textEditor->getText() == "Firmware: v1.2 found.\nPlease upgrade firmware..."; });
    EXPECT_TRUE(shown) << component->textEditor->getText();
    auto& update = *component->updateButton;
    EXPECT_FALSE(update.isEnabled());
    EXPECT_FALSE(update.isVisible());
    EXPECT_FALSE(update.getWantsKeyboardFocus());
    const auto focusOrder = component->createKeyboardFocusTraverser()->getAllComponents(component.get());
    EXPECT_EQ(std::find(focusOrder.begin(), focusOrder.end(), &update), focusOrder.end()) << "the update button is in the focus order";

    // A click delivered anyway (the framework posts it) has no effect: once a
    // message posted after it has run, no update was requested.
    update.triggerClick();
    component->enableDriversButton->triggerClick();
    bool delivered = false;
    juce::MessageManager::callAsync([&] { delivered = true; });
    ASSERT_TRUE(pumpUntil([&] { return delivered; }));
    EXPECT_EQ(current_device_dfu_state.state, DfuUpdateFlow::DeviceFound);
    EXPECT_FALSE(d->inDfuMode());
}
