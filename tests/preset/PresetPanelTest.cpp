// SPDX-License-Identifier: GPL-3.0-or-later
// Presets in the panel against the virtual Q480: a load sends the whole
// record as an arrival does, shows it and saves it; a bad file or a missing
// device changes nothing.
#include "PresenceFixture.h"
#include "TempFolder.h"

using namespace juce;

namespace
{
// Runs the panel against a virtual device and checks that a preset load treats the record as one
// unit. Each test starts the panel, mostly with a device, waits until no refresh is owed, then
// loads or saves a preset and compares up to four places: the reports sent, the device's state,
// the panel's record and the settings file. sample() supplies the preset they all share.
// takeReports() is called just before the action under test, because it hands over what was sent
// so far and the later comparison must see only the load's own reports.
struct PanelPresets : PresenceFixture
{
    File folder = q480test::makeTempFolder("q480-preset-panel");
    ~PanelPresets() override { folder.deleteRecursively(); }

    MixerPreset sample()
    {
        // Each volume takes a different step, so a mix-up between outputs would show. Fields not
        // set here, such as pad2 and mute12, are expected as 0 in the reports of a load.
        VELTRIX_MIXER m;
        m.vol12 = int(VOLUME_LOOKUP_TABLE[10]);
        m.vol34 = int(VOLUME_LOOKUP_TABLE[20]);
        m.volHP = int(VOLUME_LOOKUP_TABLE[30]);
        m.pad1 = 1;
        m.hpf2 = 1;
        m.directMonoStereo = 1;
        m.outputMonitor = 1;
        m.direct = 1;
        m.output = 1;
        m.mute34 = 1;
        m.sampleRate = 48000;
        return MixerPreset::fromMixer(m);
    }

    String storedSettings()
    {
        // Pending changes are written out first; otherwise the file could still hold older values
        // than the record.
        panel->settings().flush();
        return panel->settings().settingsFile().loadFileAsString();
    }
};

// Builds the report for a volume step: the table's word is split high byte first, so a word of
// 0xEC00 would travel as 0xEC, 0x00.
Report volume(uint8_t code, int step)
{
    return Report { code, uint8_t(VOLUME_LOOKUP_TABLE[size_t(step)] >> 8),
                    uint8_t(VOLUME_LOOKUP_TABLE[size_t(step)] & 0xFF) };
}

TEST_F(PanelPresets, LoadSendsTheRecordInArrivalOrderShowsAndSavesIt)
{
    startWithDevice();
    ASSERT_TRUE(pumpUntil([&] { return mixer().refreshCount == 0; }));
    const auto file = folder.getChildFile("a.q480preset");
    ASSERT_EQ(sample().save(file), "");
    takeReports();

    EXPECT_EQ(panel->loadPresetFile(file), "");
    // The comparison is exact, so order counts and fields that are 0 must be sent too. The sample
    // rate has no report here: it goes to the sound system.
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 6, 0, 1 }, { 7, 0, 0 }, { 8, 0, 0 }, { 9, 0, 1 }, { 17, 0, 1 }, { 15, 0, 1 }, { 14, 0, 1 }, { 10, 0, 1 }, volume(2, 10), volume(3, 20), volume(4, 30), { 11, 0, 0 }, { 12, 0, 1 }, { 13, 0, 0 } }));
    EXPECT_EQ(device.state().output, 1);
    EXPECT_EQ(device.state().mute34, 1);

    // The picture: outputs 3/4 selected, muted, PAD 1 lit.
    EXPECT_TRUE(button(OUT3).getToggleState());
    EXPECT_TRUE(button(MUTE34).getToggleState());
    EXPECT_TRUE(child(MUTE_UNMUTE).isVisible());
    EXPECT_TRUE(button(PAD1).getToggleState());
    EXPECT_TRUE(button(HPF2).getToggleState());
    // With output 1 the knob shows vol34, which sample() set from step 20, hence -20; step 10 of
    // vol12 must not appear.
    EXPECT_EQ(knob().getValue(), -20.0);
    EXPECT_EQ(mixer().sampleRate, 48000);

    const auto settings = storedSettings();
    EXPECT_TRUE(settings.contains("name=\"Vol34\" val=\"" + String(int(VOLUME_LOOKUP_TABLE[20])) + "\""))
        << settings;
    EXPECT_TRUE(settings.contains("name=\"Output\" val=\"1\""));
}

TEST_F(PanelPresets, SaveThenLoadRestoresTheRecord)
{
    startWithDevice();
    ASSERT_TRUE(pumpUntil([&] { return mixer().refreshCount == 0; }));
    ASSERT_EQ(panel->loadPreset(sample()), "");
    const auto file = folder.getChildFile("saved.q480preset");
    ASSERT_EQ(panel->savePresetFile(file), "");
    const auto saved = MixerPreset::load(file);
    ASSERT_TRUE(saved.preset) << saved.error;
    EXPECT_EQ(saved.preset->values, sample().values);
    EXPECT_EQ(saved.preset->firmwareMajor, 1) << "the firmware version the preset was saved with";

    knob().setValue(-100, sendNotificationSync); // outputs 3/4 are muted: nothing
    button(PAD1).setToggleState(false, sendNotificationSync);
    // Makes sure the record really differs from the preset, so that the load below has something
    // to restore.
    ASSERT_EQ(mixer().pad1, 0);
    ASSERT_EQ(panel->loadPresetFile(file), "");
    // The device's echo of the PAD 1 click may still come in after the load;
    // the echoes of what the load sent follow it.
    EXPECT_TRUE(pumpUntil([&] { return MixerPreset::fromMixer(mixer()).values == sample().values; }))
        << "the record did not come to the preset";
    EXPECT_EQ(device.state().pad1, 1);
}

// While the load sets the sample rate, the device reports a switch the other
// way (the echo of an earlier click): what reaches the device, and stays in
// the record, is the preset.
TEST_F(PanelPresets, AnEchoDuringTheLoadDoesNotReplaceThePreset)
{
    startWithDevice();
    ASSERT_TRUE(pumpUntil([&] { return mixer().refreshCount == 0; }));
    ASSERT_EQ(mixer().pad1, 0);
    // The hook must be set before loadPreset(), which triggers it by reading the rate. It holds
    // the load there until the reader has stored the 0, so the overwrite falls in the middle of
    // the load on each run.
    q480::platform::VirtualAudio::whenRateIsNextRead([&] {
        device.sendRawReport({ 6, 0, 0 });             // PAD 1 off, as the device echoes it
        eventually([&] { return mixer().pad1 == 0; }); // stored by the reader
    });
    takeReports();
    ASSERT_EQ(panel->loadPreset(sample()), "");
    const auto sent = takeReports();
    ASSERT_FALSE(sent.empty());
    // PAD 1 is the first report of a load, so a load that re-read the record after the echo would
    // begin with { 6, 0, 0 }.
    EXPECT_EQ(sent.front(), (Report { 6, 0, 1 })) << "the echo was sent instead of the preset's PAD 1";
    EXPECT_EQ(device.state().pad1, 1);
    EXPECT_TRUE(pumpUntil([&] { return MixerPreset::fromMixer(mixer()).values == sample().values; }));
}

TEST_F(PanelPresets, BadFilesChangeNothingAndSendNothing)
{
    startWithDevice();
    ASSERT_TRUE(pumpUntil([&] { return mixer().refreshCount == 0; }));
    const auto good = sample().toText();
    // The last three are a valid text with one thing spoilt. 256 is one more than a byte holds.
    // The cut at "Direct=" does not stop at "DirectMonoStereo=", since the equals sign must follow
    // directly.
    const std::pair<const char*, String> files[] = {
        { "broken", "this is not a preset\n" },
        { "other format version", good.replace("FormatVersion=1", "FormatVersion=7") },
        { "out of range", good.replace("Output=1", "Output=256") },
        { "half a preset", good.upToFirstOccurrenceOf("Direct=", false, false) },
    };
    const auto before = MixerPreset::fromMixer(mixer()).values;
    const auto settingsBefore = storedSettings();
    takeReports();
    for (const auto& [what, text] : files)
    {
        const auto file = folder.getChildFile(String(what) + ".q480preset");
        file.replaceWithText(text);
        const auto error = panel->loadPresetFile(file);
        EXPECT_TRUE(error.startsWith("\"" + file.getFileName() + "\" was not loaded: ")) << what << ": " << error;
        EXPECT_TRUE(takeReports().empty()) << what;
        EXPECT_EQ(MixerPreset::fromMixer(mixer()).values, before) << what;
    }
    // Compared once after the loop: a write caused by any of the four files would still show here.
    EXPECT_EQ(storedSettings(), settingsBefore);
}

TEST_F(PanelPresets, WithoutADeviceLoadingAndSavingAreRefused)
{
    addAudioDevices();
    startPanel();
    const auto file = folder.getChildFile("a.q480preset");
    // The file is valid, so the refusals below can only come from the missing device.
    ASSERT_EQ(sample().save(file), "");
    const auto before = MixerPreset::fromMixer(mixer()).values;

    EXPECT_TRUE(panel->loadPresetFile(file).startsWith("No Q480 is connected"));
    EXPECT_TRUE(panel->loadPreset(sample()).startsWith("No Q480 is connected"));
    EXPECT_EQ(MixerPreset::fromMixer(mixer()).values, before);
    EXPECT_TRUE(panel->savePresetFile(folder.getChildFile("b.q480preset")).startsWith("No Q480 is connected"));
    // The refusal has to come before the file is created; not even an empty one may remain.
    EXPECT_FALSE(folder.getChildFile("b.q480preset").exists());
    EXPECT_TRUE(takeReports().empty());
}
} // namespace
