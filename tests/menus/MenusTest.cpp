// SPDX-License-Identifier: GPL-3.0-or-later
// The menu bar model, headless: names with and without a firmware mismatch,
// the items with their identifiers, ticks and separators, the rate ticks
// against the virtual audio system (and the reconciliation when input and
// output differ), the options while the panel is disabled, "Run on system
// startup" over the virtual login list, and "Restore Defaults".
#include "MenusTestSupport.h"
#include "RegisterDeviceCallBacks.h"
#include "platform/virtual/AudioDevices_virtual.h"
#include "platform/virtual/LoginItem_virtual.h"

using namespace juce;
using namespace q480::platform;

namespace
{
ShownItem item(int id, const char* text, bool ticked = false) { return { id, text, ticked, true, false, {} }; }
ShownItem separator() { return { 0, {}, false, true, true, {} }; }

struct Menus : ::testing::Test
{
    PrivateHome home;
    AudioDeviceId in = 0, out = 0;
    std::unique_ptr<MainComponent> panel;

    void SetUp() override
    {
        VirtualAudio::reset();
        VirtualLoginItems::reset();
        in = VirtualAudio::add({ {}, "Veltrix Q480", "Maravell", true, false, 48000.0 });
        out = VirtualAudio::add({ {}, "Veltrix Q480", "Maravell", false, true, 48000.0 });
        // The interface's audio devices become known after construction, as at
        // a device arrival; the "/default" start's 96000 Hz then reaches none.
        panel = std::make_unique<MainComponent>(true);
        gInAudioObjectID = in;
        gOutAudioObjectID = out;
    }
    void TearDown() override
    {
        panel.reset();
        gInAudioObjectID = 0;
        gOutAudioObjectID = 0;
        VirtualAudio::reset();
        VirtualLoginItems::reset();
    }
    VELTRIX_MIXER& mixer() { return MainComponentTestAccess::mixer(*panel); }
    std::vector<ShownItem> menu(int index) { return itemsOf(panel->getMenuForIndex(index, {})); }
    std::vector<ShownItem> rateMenu() { return menu(1).at(2).subMenu; }
    // The rate items with the one at tickedHz (0: none) ticked.
    static std::vector<ShownItem> ratesTicked(int tickedHz)
    {
        const std::pair<int, const char*> rates[] = { { 44100, "44100  Hz" }, { 48000, "48000  Hz" }, { 88200, "88200  Hz" }, { 96000, "96000  Hz" }, { 176400, "176400 Hz" }, { 192000, "192000 Hz" } };
        std::vector<ShownItem> items;
        int id = 8448;
        for (auto& [hz, text] : rates)
            items.push_back(item(id++, text, hz == tickedHz));
        return items;
    }
    File self() const { return File::getSpecialLocation(File::currentExecutableFile); }
};
} // namespace

TEST_F(Menus, NamesAndUpdateMenuFollowTheFirmwareVersion)
{
    const struct
    {
        int major, minor;
        bool mismatch;
    } cases[] = { { 0, 0, false }, { 0, 7, false }, { 1, 3, false }, { 1, 2, true }, { 2, 0, true }, { 1, 30, true } };
    for (auto& c : cases)
    {
        mixer().firmwareMajor = c.major;
        mixer().firmwareMinor = c.minor;
        StringArray expected { "File", "Config", "Help" };
        if (c.mismatch)
            expected.add("Update");
        EXPECT_EQ(panel->getMenuBarNames(), expected) << c.major << "." << c.minor;
        EXPECT_EQ(menu(3), c.mismatch ? std::vector<ShownItem> { item(8201, "Update") } : std::vector<ShownItem> {})
            << c.major << "." << c.minor;
    }
    EXPECT_TRUE(menu(4).empty());
    EXPECT_TRUE(menu(-1).empty());
}

TEST_F(Menus, ItemsIdentifiersSeparatorsAndRateTicks)
{
    EXPECT_EQ(menu(0), (std::vector<ShownItem> { item(8192, "Always on Top"), separator(),
                                                 item(8196, "Run on system startup", true), separator(),
                                                 item(8202, "Save Preset..."), item(8203, "Load Preset..."),
                                                 separator(), item(8204, "Quit") }));
    const auto config = menu(1);
    ASSERT_EQ(config.size(), 3u);
    EXPECT_EQ(config[0], item(8195, "Restore Defaults"));
    EXPECT_EQ(config[1], separator());
    EXPECT_EQ(config[2].text, "Sample Rate");
    EXPECT_EQ(config[2].subMenu, ratesTicked(48000));
    EXPECT_EQ(menu(2), (std::vector<ShownItem> { item(8199, "About"), separator(),
                                                 item(8200, "Q480 Control Panel v1.3.0.0") }));
}

// "Quit" ends the program whether or not a device is there (the desktop's
// quit request, which saves, is what it asks for), and nothing else happens
// on the way: no settings write of its own, no menu rebuild.
TEST(MenusQuit, QuitAsksTheProgramToEndWithOrWithoutADevice)
{
    struct QuitWatch : MainComponent
    {
        using MainComponent::MainComponent;
        int quits = 0;
        void quitProgram() override { ++quits; }
    };
    PrivateHome home;
    for (bool enabled : { true, false })
    {
        SCOPED_TRACE(enabled ? "device there" : "no device");
        QuitWatch panel(true);
        panel.enableUIItmes(enabled);
        panel.menuItemSelected(8204, 0);
        EXPECT_EQ(panel.quits, 1);
    }
    EXPECT_TRUE(MainComponent::isQuitKey(KeyPress('q', ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE(MainComponent::isQuitKey(KeyPress('Q', ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE(MainComponent::isQuitKey(KeyPress('q', ModifierKeys::noModifiers, 0)));
    EXPECT_FALSE(MainComponent::isQuitKey(KeyPress('q', ModifierKeys::commandModifier | ModifierKeys::shiftModifier, 0)));
}

// Input and output at different rates when the menu is built: the interface
// goes to the output's rate, which is ticked; a rate outside the list, or an
// output that cannot be read, ticks nothing.
TEST_F(Menus, RateTicksReconcileInputWithOutput)
{
    VirtualAudio::changeRateFromOutside(in, 44100);
    VirtualAudio::flushNotifications();
    EXPECT_EQ(rateMenu(), ratesTicked(48000));
    EXPECT_EQ(VirtualAudio::rateOf(in), 48000);
    EXPECT_EQ(VirtualAudio::rateOf(out), 48000);

    VirtualAudio::changeRateFromOutside(out, 32000);
    VirtualAudio::changeRateFromOutside(in, 32000);
    VirtualAudio::flushNotifications();
    EXPECT_EQ(rateMenu(), ratesTicked(0));

    VirtualAudio::changeRateFromOutside(in, 96000);
    VirtualAudio::flushNotifications();
    VirtualAudio::setRateCallsFail(out, true);
    EXPECT_EQ(rateMenu(), ratesTicked(0));
    EXPECT_EQ(VirtualAudio::rateOf(in), 96000);
}

// Options need a device: while the panel is disabled a rate, "Always on Top",
// the login item and "Restore Defaults" change nothing.
TEST_F(Menus, OptionsChangeNothingWhileThePanelIsDisabled)
{
    panel->enableUIItmes(false);
    mixer().sampleRate = 44100;
    mixer().vol12 = 5;
    const int setsIn = VirtualAudio::rateSetCalls(in), setsOut = VirtualAudio::rateSetCalls(out);
    const auto logins = VirtualLoginItems::entries().size();
    for (int id : { 8448, 8451, 8453, 8196, 8195, 8192 })
        panel->menuItemSelected(id, 0);
    EXPECT_EQ(VirtualAudio::rateSetCalls(in), setsIn);
    EXPECT_EQ(VirtualAudio::rateSetCalls(out), setsOut);
    EXPECT_EQ(mixer().sampleRate, 44100);
    EXPECT_EQ(mixer().vol12, 5);
    EXPECT_EQ(VirtualLoginItems::entries().size(), logins);
}

TEST_F(Menus, ChosenRateGoesToBothDevicesAndTheRecord)
{
    panel->enableUIItmes(true);
    const std::pair<int, int> choices[] = { { 8448, 44100 }, { 8450, 88200 }, { 8453, 192000 }, { 8449, 48000 } };
    for (auto [id, hz] : choices)
    {
        panel->menuItemSelected(id, 0);
        EXPECT_EQ(VirtualAudio::rateOf(in), hz);
        EXPECT_EQ(VirtualAudio::rateOf(out), hz);
        EXPECT_EQ(mixer().sampleRate, hz);
        EXPECT_EQ(rateMenu(), ratesTicked(hz));
    }
}

// A rate one side refuses is not left on the other: the change failed, so
// both keep the rate they had.
TEST_F(Menus, RateTheOutputRefusesLeavesTheInputAsItWas)
{
    panel->enableUIItmes(true);
    VirtualAudio::setRateCallsFail(out, true);
    panel->menuItemSelected(8448, 0); // 44100
    VirtualAudio::flushNotifications();
    EXPECT_EQ(VirtualAudio::rateOf(in), 48000);
    VirtualAudio::setRateCallsFail(out, false);
    EXPECT_EQ(VirtualAudio::rateOf(out), 48000);
}

// The login entry: twice returns to the first state, the tick follows, other
// entries (another program's, an earlier one of ours) are left alone, and
// each save records whether the entry exists as "StartBackground".
TEST_F(Menus, RunOnSystemStartupTogglesOnlyOurEntry)
{
    panel->enableUIItmes(true);
    const File other("/opt/other/program");
    VirtualLoginItems::reset();
    VirtualLoginItems::add({ other, false });
    auto tick = [&] { return menu(0).at(2).ticked; };
    auto startBackground = [&] {
        panel->settings().flush();
        return panel->settings().value("StartBackground");
    };

    EXPECT_FALSE(tick());
    panel->menuItemSelected(8196, 0);
    EXPECT_TRUE(tick());
    ASSERT_EQ(VirtualLoginItems::entries().size(), 2u);
    EXPECT_EQ(VirtualLoginItems::entries()[0].program, other);
    EXPECT_EQ(VirtualLoginItems::entries()[1].program, self());
    EXPECT_EQ(startBackground(), "1");

    panel->menuItemSelected(8196, 0);
    EXPECT_FALSE(tick());
    ASSERT_EQ(VirtualLoginItems::entries().size(), 1u);
    EXPECT_EQ(VirtualLoginItems::entries()[0].program, other);
    EXPECT_EQ(startBackground(), "0");

    // Two entries of ours: switching off removes the first; the tick stays.
    VirtualLoginItems::add({ self(), false });
    VirtualLoginItems::add({ self(), false });
    panel->menuItemSelected(8196, 0);
    EXPECT_EQ(VirtualLoginItems::entries().size(), 2u);
    EXPECT_TRUE(tick());
}

TEST_F(Menus, RestoreDefaultsResetsTheRecordAndSetsNinetySixKilohertz)
{
    panel->enableUIItmes(true);
    VirtualAudio::changeRateFromOutside(in, 44100);
    VirtualAudio::changeRateFromOutside(out, 44100);
    VirtualAudio::flushNotifications();
    mixer().vol12 = 100;
    mixer().vol34 = 200;
    mixer().mute34 = 1;
    mixer().output = 2;
    mixer().pad1 = 1;
    mixer().directMonoStereo = 1;
    mixer().sampleRate = 44100;
    panel->saveMixerProperties();

    panel->menuItemSelected(8195, 0);

    auto& m = mixer();
    EXPECT_EQ((int) m.vol12, 39936);
    EXPECT_EQ((int) m.vol34, 39936);
    EXPECT_EQ((int) m.volHP, 39936);
    EXPECT_EQ((int) m.mute34, 0);
    EXPECT_EQ((int) m.output, 0);
    EXPECT_EQ((int) m.pad1, 0);
    EXPECT_EQ((int) m.directMonoStereo, 0);
    EXPECT_EQ((int) m.sampleRate, 96000);
    EXPECT_EQ((int) MainComponentTestAccess::shownMixer(*panel).directMonoStereo, 0);
    EXPECT_EQ(VirtualAudio::rateOf(in), 96000);
    EXPECT_EQ(VirtualAudio::rateOf(out), 96000);
    panel->settings().flush();
    EXPECT_EQ(panel->settings().value("Vol12"), "39936");
    EXPECT_EQ(panel->settings().value("SR"), "96000");
}

// The login item is read where it can change (at start, around the File
// menu), not at every save: saves run every 40 ms while the device reports.
TEST_F(Menus, SavesDoNotReadTheLoginItemTheFileMenuDoes)
{
    panel->enableUIItmes(true);
    auto startBackground = [&] {
        panel->saveMixerProperties();
        return panel->settings().value("StartBackground");
    };
    ASSERT_EQ(startBackground(), "1") << "the \"/default\" start made the entry";

    VirtualLoginItems::reset(); // removed by another program
    EXPECT_EQ(startBackground(), "1");

    EXPECT_FALSE(menu(0).at(2).ticked); // opening the menu reads it
    EXPECT_EQ(startBackground(), "0");
}
