// SPDX-License-Identifier: GPL-3.0-or-later
// The panel controller with the device open (virtual Q480): clicks and
// double-clicks with their timers, the knob, the typed volume, the firmware
// check, the output flash after arrival, and the panel after removal.
#include "PresenceFixture.h"

using namespace juce;

namespace
{
struct Controller : PresenceFixture
{
    void SetUp() override { startWithDevice(); }
};

TEST_F(Controller, SingleClicksOnOutputCycleTheOutputAfterTheirDelay)
{
    ASSERT_EQ(mixer().output, 0);
    takeReports();
    for (int expected : { 2, 1, 0 })
    {
        panel->mouseUp(mouse(OUTPUT, 1));
        EXPECT_TRUE(panel->isTimerRunning(outputClickTimer));
        EXPECT_EQ(panel->getTimerInterval(outputClickTimer), 400);
        pump(0);
        ASSERT_NE(mixer().output, expected) << "changed before the delay";
        ASSERT_TRUE(pumpUntil([&] { return !panel->isTimerRunning(outputClickTimer); }));
        EXPECT_EQ(mixer().output, expected);
        EXPECT_EQ(takeReports(), (std::vector<Report> { { 10, 0, uint8_t(expected) } }));
        EXPECT_EQ(button(OUTHP).getToggleState(), expected == 2);
        EXPECT_EQ(button(OUT3).getToggleState() && button(OUT4).getToggleState(), expected == 1);
        EXPECT_EQ(button(OUT1).getToggleState() && button(OUT2).getToggleState(), expected == 0);
    }
}

TEST_F(Controller, DoubleClickOnOutputTogglesMonitoringAndBlinksSevenTimes)
{
    takeReports();
    const int monitor = mixer().outputMonitor;
    panel->mouseUp(mouse(OUTPUT, 1));
    panel->mouseUp(mouse(OUTPUT, 2));
    panel->mouseDoubleClick(mouse(OUTPUT, 2));
    EXPECT_FALSE(panel->isTimerRunning(outputClickTimer)) << "the single click's action was not cancelled";
    EXPECT_EQ(mixer().outputMonitor, monitor == 0 ? 1 : 0);
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 15, 0, uint8_t(monitor == 0 ? 1 : 0) } }));

    // Drive the blink by hand: six flips leave it running, the seventh ends it.
    ASSERT_TRUE(panel->isTimerRunning(outputBlinkTimer));
    bool state = button(OUTPUT).getToggleState();
    for (int tick = 1; tick <= 6; ++tick)
    {
        Access::timer(*panel, outputBlinkTimer);
        EXPECT_NE(button(OUTPUT).getToggleState(), state) << tick;
        state = button(OUTPUT).getToggleState();
        EXPECT_TRUE(panel->isTimerRunning(outputBlinkTimer));
    }
    Access::timer(*panel, outputBlinkTimer);
    EXPECT_FALSE(panel->isTimerRunning(outputBlinkTimer));
    EXPECT_EQ(button(OUTPUT).getToggleState(), mixer().outputMonitor != 0);
    EXPECT_EQ(button(HP34).getToggleState(), mixer().outputMonitor != 0);
    EXPECT_EQ(mixer().output, 0) << "the selection moved";
}

TEST_F(Controller, DoubleClickOnDirectKeepsDirectAndTogglesMonoStereo)
{
    takeReports();
    auto& direct = button(DIRECT);
    const bool before = direct.getToggleState();
    // The button toggles itself on each click.
    direct.setToggleState(!before, dontSendNotification);
    panel->mouseUp(mouse(DIRECT, 1));
    direct.setToggleState(before, dontSendNotification);
    panel->mouseUp(mouse(DIRECT, 2));
    panel->mouseDoubleClick(mouse(DIRECT, 2));
    EXPECT_FALSE(panel->isTimerRunning(directClickTimer));
    EXPECT_EQ(mixer().directMonoStereo, 1);
    EXPECT_TRUE(pumpUntil([&] { return !panel->isTimerRunning(directBlinkTimer); }));
    EXPECT_EQ(mixer().direct, before ? 1 : 0);
    EXPECT_EQ(direct.getToggleState(), before);
    EXPECT_TRUE(button(MONO).getToggleState());
    EXPECT_FALSE(button(STEREO).getToggleState());
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 17, 0, 1 } })) << "direct was sent";
}

TEST_F(Controller, SingleClickOnDirectSendsItsState)
{
    // While refreshes are owed the panel shows the record's direct, which
    // would undo the click's toggle before its timer reads it.
    ASSERT_TRUE(pumpUntil([&] { return mixer().refreshCount == 0; }));
    takeReports();
    button(DIRECT).setToggleState(true, dontSendNotification);
    panel->mouseUp(mouse(DIRECT, 1));
    ASSERT_TRUE(pumpUntil([&] { return !panel->isTimerRunning(directClickTimer); }));
    EXPECT_EQ(mixer().direct, 1);
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 14, 0, 1 } }));
}

TEST_F(Controller, InputSwitchesStoreAndSend)
{
    takeReports();
    const std::pair<Child, int> switches[] = { { PAD1, 6 }, { PAD2, 7 }, { HPF1, 8 }, { HPF2, 9 } };
    for (auto [c, code] : switches)
    {
        button(c).setToggleState(true, sendNotificationSync);
        EXPECT_EQ(takeReports(), (std::vector<Report> { { uint8_t(code), 0, 1 } })) << code;
    }
    EXPECT_EQ(mixer().pad1 + mixer().pad2 + mixer().hpf1 + mixer().hpf2, 4);
}

TEST_F(Controller, MutedKnobDoesNothingAndDoubleClickUnmutes)
{
    mixer().output = 1;
    mixer().mute34 = 1;
    panel->updatePanel();
    takeReports();
    const int vol34 = mixer().vol34;
    const String text = label().getText();
    EXPECT_FALSE(label().isEditableOnSingleClick() || label().isEditableOnDoubleClick());
    EXPECT_TRUE(child(MUTE_UNMUTE).isVisible());

    knob().setValue(knob().getValue() + 20, sendNotificationSync);
    EXPECT_EQ(mixer().vol34, vol34);
    EXPECT_EQ(label().getText(), text);
    EXPECT_TRUE(takeReports().empty());

    panel->mouseDoubleClick(mouse(masterSlider, 2));
    EXPECT_EQ(mixer().mute34, 0);
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 12, 0, 0 } }));
    EXPECT_TRUE(label().isEditableOnSingleClick());
    EXPECT_FALSE(child(MUTE_UNMUTE).isVisible());
    EXPECT_FALSE(button(MUTE).getToggleState());
}

TEST_F(Controller, KnobSendsTheSelectedOutputsWordAndShowsThePercentage)
{
    knob().setValue(-150, sendNotificationSync);
    EXPECT_EQ(label().getText(), "49");
    takeReports();
    knob().setValue(-200, sendNotificationSync);
    // The device echoes every volume word and the reader writes the echo into
    // the record: the echo of the first word may come after the second was set.
    EXPECT_TRUE(eventually([&] { return mixer().vol12 == int(VOLUME_LOOKUP_TABLE[200]); })) << mixer().vol12;
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 2, uint8_t(VOLUME_LOOKUP_TABLE[200] >> 8),
                                                      uint8_t(VOLUME_LOOKUP_TABLE[200] & 0xFF) } }));
    EXPECT_EQ(label().getText(), "33");
    knob().setValue(0, sendNotificationSync);
    EXPECT_EQ(label().getText(), "100");
    knob().setValue(-297, sendNotificationSync);
    EXPECT_EQ(label().getText(), "0");
    EXPECT_EQ(takeReports().back(), (Report { 2, 0x03, 0x00 }));
}

TEST_F(Controller, TypedVolume)
{
    struct Case
    {
        const char* typed;
        double knob;       // knob afterwards
        const char* shown; // label afterwards
    };
    // The knob starts at -100 ("66") before each case.
    const Case cases[] = {
        { "50", -148, "50" },  // 148.5 rounds to even
        { "101", -100, "66" }, // out of range: restored
        { "5a", -100, "66" },  // a letter: restored
        { "-5", -100, "66" },
        { "", -297, "0" }, // empty counts as 0
        { "0100", 0, "100" },
    };
    for (const auto& c : cases)
    {
        knob().setValue(-100, sendNotificationSync);
        takeReports();
        label().setText(c.typed, sendNotificationSync);
        EXPECT_EQ(knob().getValue(), c.knob) << c.typed;
        EXPECT_EQ(label().getText(), c.shown) << c.typed;
    }
    knob().setValue(-100, sendNotificationSync);
    takeReports();
    label().setText("50", sendNotificationSync);
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 2, 0xB6, 0x00 } }));
}

TEST_F(Controller, FirmwareCheck)
{
    EXPECT_TRUE(panel->isTimerRunning(firmwareCheckTimer));
    EXPECT_EQ(panel->getTimerInterval(firmwareCheckTimer), 3000);
    struct Case
    {
        int major, minor, dialogs;
    };
    for (auto c : { Case { 1, 3, 0 }, Case { 1, 2, 1 }, Case { 2, 0, 1 } })
    {
        panel->updateDialogs = 0;
        mixer().firmwareMajor = c.major;
        mixer().firmwareMinor = c.minor;
        Access::timer(*panel, firmwareCheckTimer);
        EXPECT_EQ(panel->updateDialogs, c.dialogs) << c.major << "." << c.minor;
        EXPECT_FALSE(panel->isTimerRunning(firmwareCheckTimer));
    }
}

TEST_F(Controller, NoOutputFlashDuringTheFirstTwentyRefreshTicks)
{
    panel->stopTimer(refreshTimer); // ticks are driven by hand below
    // Arrival set 20; a few ticks may have passed while the version came in.
    const int left = Access::flashSuppressCount(*panel);
    ASSERT_GT(left, 0);
    ASSERT_LE(left, 20);
    device.pressButton(VirtualQ480Hid::Button::output);
    ASSERT_TRUE(pumpUntil([&] { return mixer().output != 0; }));
    pump(20);
    EXPECT_FALSE(panel->isTimerRunning(outputFlashTimer));

    for (int i = 0; i < left; ++i)
        Access::timer(*panel, refreshTimer);
    EXPECT_EQ(Access::flashSuppressCount(*panel), 0);
    const int output = mixer().output;
    device.pressButton(VirtualQ480Hid::Button::output);
    ASSERT_TRUE(pumpUntil([&] { return mixer().output != output; }));
    EXPECT_TRUE(pumpUntil([&] { return panel->isTimerRunning(outputFlashTimer); }, std::chrono::milliseconds(2000)));
}

TEST_F(Controller, RemovalLeavesEverythingDarkAndDisabled)
{
    mixer().mute12 = 1;
    mixer().phantom48V = 1;
    panel->updatePanel();
    device.unplug();
    ASSERT_TRUE(pumpUntil([&] { return !Access::flagExists(*panel); }));
    EXPECT_FALSE(Access::hasReader(*panel));
    EXPECT_FALSE(ghidInterface);
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_FALSE(panel->isTimerRunning(refreshTimer));
    EXPECT_EQ(mixer().firmwareMajor, 0);
    EXPECT_TRUE(label().getText().isEmpty());
    for (int i = PAD1; i < childCount; ++i)
    {
        if (auto* b = dynamic_cast<Button*>(panel->getChildComponent(i)))
        {
            EXPECT_FALSE(b->getToggleState()) << i;
        }
    }
    for (Child c : { masterSlider, volumeLabel, PAD1, OUTPUT, DIRECT, POWER, MUTE, meterIn1 })
        EXPECT_FALSE(child(c).isEnabled()) << int(c);
}
} // namespace

// The firmware check with no answer from the device: it keeps asking every
// 3000 ms and never opens the dialog.
TEST_F(PresenceFixture, FirmwareCheckWithoutAnAnswerRetries)
{
    startPanel();
    for (int i = 0; i < 3; ++i)
    {
        Access::timer(*panel, firmwareCheckTimer);
        EXPECT_TRUE(panel->isTimerRunning(firmwareCheckTimer));
        EXPECT_EQ(panel->getTimerInterval(firmwareCheckTimer), 3000);
    }
    EXPECT_EQ(panel->updateDialogs, 0);
}

// The panel waits in the background (the fixture's panel is never shown):
// the refresh timer idles once nothing is owed, and a report from the device
// wakes it, so the controls follow and the settings are still saved.
TEST_F(Controller, RefreshIdlesWhileNothingIsOwedAndAReportWakesItToShowAndSave)
{
    ASSERT_TRUE(pumpUntil([&] { return !panel->isTimerRunning(refreshTimer); }, std::chrono::seconds(5)))
        << "the refresh timer keeps ticking with nothing owed";
    EXPECT_EQ(mixer().refreshCount, 0);
    EXPECT_EQ(Access::flashSuppressCount(*panel), 0);

    device.turnKnob(-5);
    const int word = device.state().vol12;
    ASSERT_TRUE(pumpUntil([&] { return panel->settings().value("Vol12").getIntValue() == word; }))
        << "the device's knob was not saved";
    EXPECT_EQ(knob().getValue(), -(double) volumeWordToStep(word));
    EXPECT_TRUE(pumpUntil([&] { return !panel->isTimerRunning(refreshTimer); }, std::chrono::seconds(5))) << "idle again once shown";

    // The MIDI lamp's end owes a refresh too.
    device.midiActivity(7);
    device.midiActivity(0);
    EXPECT_TRUE(pumpUntil([&] { return mixer().midiActivity == 0 && !button(MIDI).getToggleState()
                                       && !panel->isTimerRunning(midiOffTimer); }));
}

// A report is shown by a tick posted at once, not one refresh period later:
// the message loop is not run here, so no timer tick can be what shows it.
TEST_F(Controller, AReportIsShownByATickPostedAtOnce)
{
    ASSERT_TRUE(pumpUntil([&] { return !panel->isTimerRunning(refreshTimer); }, std::chrono::seconds(5)));
    device.turnKnob(-5);
    const int word = device.state().vol12;
    ASSERT_TRUE(eventually([&] { return Access::immediateRefreshPending(*panel); }))
        << "the reader's report posted no tick";
    EXPECT_TRUE(panel->isTimerRunning(refreshTimer)) << "the remaining ticks are the timer's";
    const int owed = mixer().refreshCount;
    Access::runImmediateRefresh(*panel);
    EXPECT_EQ(knob().getValue(), -(double) volumeWordToStep(word));
    EXPECT_EQ(mixer().refreshCount, owed - 1) << "the posted tick is one of those owed";
}

TEST_F(Controller, ARefreshThatChangesNothingRepaintsNothing)
{
    panel->updatePanel();
    std::vector<RepaintProbe*> probes;
    for (int c = PAD1; c < childCount; ++c)
    {
        probes.push_back(new RepaintProbe);
        child((Child) c).setCachedComponentImage(probes.back()); // owned by the child
    }
    for (int output : { 0, 1, 2 })
    {
        mixer().output = output;
        panel->updatePanel(); // may change what shows
        for (auto* p : probes)
            p->requests = 0;
        panel->updatePanel(); // nothing new
        for (int c = PAD1; c < childCount; ++c)
            EXPECT_EQ(probes[size_t(c - PAD1)]->requests, 0) << "child " << c << " repainted, output " << output;
    }
}
