// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A panel against the virtual backends: a virtual Q480 on the HID side, its
// two audio devices, and a private settings folder. Headless.
#include "../panel/PanelTestSupport.h"
#include "Waiting.h"
#include "DeviceProtocol.h"
#include "platform/virtual/HidPlatform_virtual.h"
#include "MainComponent.h"
#include "RegisterDeviceCallBacks.h"
#include "platform/virtual/AudioDevices_virtual.h"
#include "platform/virtual/PowerNotices_virtual.h"
#include "platform/virtual/UsbNotices_virtual.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

// The panel's insides the tests look at.
struct MainComponentTestAccess
{
    static VELTRIX_MIXER& mixer(MainComponent& p) { return p.mixer; }
    static bool isOpen(MainComponent& p) { return p.deviceOpenFlag != nullptr && *p.deviceOpenFlag; }
    static bool flagExists(MainComponent& p) { return p.deviceOpenFlag != nullptr; }
    static bool hasReader(MainComponent& p) { return p.hidThread != nullptr; }
    static int flashSuppressCount(MainComponent& p) { return p.flashSuppressCount.load(); }
    static void timer(MainComponent& p, int id) { p.timerCallback(id); }
    static void closeDevice(MainComponent& p) { p.closeDevice(); }
    static bool immediateRefreshPending(MainComponent& p) { return p.immediateRefresh.isUpdatePending(); }
    static void runImmediateRefresh(MainComponent& p) { p.immediateRefresh.handleUpdateNowIfNeeded(); }
};
using Access = MainComponentTestAccess;

// The firmware dialog is watched, not shown.
class WatchedPanel : public MainComponent
{
public:
    WatchedPanel() : MainComponent(false) {}
    // The reader calls the panel's virtual functions until the device is
    // closed: it ends before this part of the object does.
    ~WatchedPanel() override { MainComponentTestAccess::closeDevice(*this); }
    void showUpdateDialog() override { ++updateDialogs; }
    int updateDialogs = 0;
};

using Report = VirtualQ480Hid::Report;

inline void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

struct PresenceFixture : ::testing::Test
{
    PrivateHome home;
    VirtualQ480Hid device;
    std::optional<q480::platform::HidVirtual::ScopedAttachment> attachment;
    q480::platform::AudioDeviceId audioIn = 0, audioOut = 0;
    std::unique_ptr<WatchedPanel> panel;

    PresenceFixture()
    {
        q480::platform::VirtualAudio::reset();
        q480::platform::VirtualUsb::reset();
    }

    ~PresenceFixture() override
    {
        panel.reset();
        attachment.reset();
        q480::platform::VirtualAudio::reset();
        q480::platform::VirtualUsb::reset();
    }

    void addAudioDevices(double rate = 48000.0)
    {
        audioIn = q480::platform::VirtualAudio::add({ {}, "Veltrix Q480", "Maravell", true, false, rate });
        audioOut = q480::platform::VirtualAudio::add({ {}, "Veltrix Q480", "Maravell", false, true, rate });
    }

    // Audio devices present, the device plugged in, the panel started: the
    // HID notice leads to the arrival, which opens the device.
    void startWithDevice()
    {
        addAudioDevices();
        attachment.emplace(device);
        startPanel();
        ASSERT_TRUE(pumpUntil([&] { return Access::isOpen(*panel); })) << "the device never opened";
        // The reader answers the version query.
        ASSERT_TRUE(pumpUntil([&] { return mixer().firmwareMajor != 0; }));
    }

    void startPanel() { panel = std::make_unique<WatchedPanel>(); }

    VELTRIX_MIXER& mixer() { return Access::mixer(*panel); }
    juce::Component& child(Child c) { return *panel->getChildComponent((int) c); }
    juce::Button& button(Child c) { return dynamic_cast<juce::Button&>(child(c)); }
    juce::Slider& knob() { return dynamic_cast<juce::Slider&>(child(masterSlider)); }
    juce::Label& label() { return dynamic_cast<juce::Label&>(child(volumeLabel)); }

    // Reports the device received since the last call.
    std::vector<Report> takeReports()
    {
        auto r = device.receivedReports();
        device.clearReceivedReports();
        return r;
    }

    juce::MouseEvent mouse(Child c, int clicks)
    {
        auto& comp = child(c);
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &comp, &comp, now, {}, now, clicks,
                                false);
    }
};
