// SPDX-License-Identifier: GPL-3.0-or-later
// Every mixer field through every place that keeps or shows it: a record
// holding the values a Q480 can send is saved as settings and as a preset,
// read back through each, and shown and answered by q480ctl get, with the
// same value everywhere. And the volume scale that the knob, the volume box,
// the knob's accessible value and q480ctl share.
#include "CtlCommandLine.h"
#include "MixerEdgeValues.h"
#include "MixerPreset.h"
#include "MixerSettings.h"
#include "PanelIdentity.h"
#include "PanelRequest.h"
#include "TempFolder.h"
#include "VolumeScale.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using q480test::edgeValue;

// Every field's key and value in the status reply, as the panel answers.
PanelRequest::Reply statusReplyFor(const VELTRIX_MIXER& m)
{
    PanelRequest::Reply r;
    r.values.set("device", "1");
    r.values.set("firmware", juce::String(m.firmwareMajor) + "." + juce::String(m.firmwareMinor));
    for (const auto& key : mixerKeys)
        r.values.set(key.name, juce::String(int32_t(m.*key.field)));
    r.values.set("rate", juce::String(int32_t(m.sampleRate)));
    return r;
}

// The dB part of q480ctl's words for a volume ("-20.0 dB (87 %)" gives
// "-20.0 dB"), empty for a volume without one.
juce::String decibelWords(const juce::String& shown)
{
    return shown.contains(" dB (") && !shown.startsWith("below") ? shown.upToFirstOccurrenceOf(" (", false, false)
                                                                 : juce::String();
}

TEST(MixerFields, EveryValueADeviceCanSendIsTheSameInSettingsPresetsAndQ480ctl)
{
    const auto folder = q480test::makeTempFolder("q480-mixer-fields");
    auto options = MixerSettings::makeOptions();
    options.folderName = folder.getChildFile("settings").getFullPathName();

    for (size_t column = 0; column < q480test::kEdgeColumns; ++column)
    {
        // Neighbouring fields hold different values, so a value that lands in
        // the wrong field shows.
        VELTRIX_MIXER m;
        for (size_t i = 0; i < std::size(mixerKeys); ++i)
            m.*mixerKeys[i].field = edgeValue(mixerKeys[i], column + i);
        m.firmwareMajor = q480test::kByteEdgeValues[column];
        m.firmwareMinor = q480test::kByteEdgeValues[(column + 1) % q480test::kEdgeColumns];
        SCOPED_TRACE("column " + juce::String(int(column)));

        VELTRIX_MIXER fromSettings;
        {
            MixerSettings store(PanelIdentity::applicationVersion, {}, options);
            store.saveMixerProperties(m);
            ASSERT_TRUE(store.flush());
        }
        MixerSettings(PanelIdentity::applicationVersion, {}, options).restoreMixerProperties(&fromSettings);
        // The firmware version is the device's, not a setting: the panel's
        // record has it when a preset is saved.
        fromSettings.firmwareMajor = m.firmwareMajor;
        fromSettings.firmwareMinor = m.firmwareMinor;

        const auto file = folder.getChildFile("column.q480preset");
        ASSERT_EQ(MixerPreset::fromMixer(fromSettings).save(file), "");
        const auto loaded = MixerPreset::load(file);
        ASSERT_TRUE(loaded.preset) << loaded.error;
        VELTRIX_MIXER fromPreset;
        loaded.preset->applyTo(fromPreset);

        const auto answer = PanelRequest::decodeReply(PanelRequest::encodeReply(statusReplyFor(fromPreset)));
        ASSERT_TRUE(answer);

        for (const auto& key : mixerKeys)
        {
            SCOPED_TRACE(key.name);
            const int32_t v = m.*key.field;
            EXPECT_EQ(int32_t(fromSettings.*key.field), v) << "through the settings";
            EXPECT_EQ(loaded.preset->valueOf(key), v) << "through the preset";
            EXPECT_EQ(int32_t(fromPreset.*key.field), v) << "applied from the preset";

            const auto shown = q480ctl::describeValue(key, v);
            const auto get = q480ctl::formatGet(*answer, key, false);
            EXPECT_EQ(get.exitCode, q480ctl::exitOk);
            EXPECT_EQ(get.text, shown + "\n");
            const auto json = juce::JSON::parse(q480ctl::formatGet(*answer, key, true).text);
            EXPECT_EQ(int(json["value"]), v);
            EXPECT_EQ(json["text"].toString(), shown);
            EXPECT_EQ(json["field"].toString(), key.ctlName);

            // What q480ctl shows, typed back, is that value, where q480ctl's
            // words name it exactly: a switch's word names 0 or 1 (a byte
            // past 1 is on), an output's 0 to 2, a volume's dB the knob's
            // words down to -127 dB.
            juce::String error;
            const bool named = key.kind == MixerKey::Kind::volume       ? decibelWords(shown).isNotEmpty()
                               : key.kind == MixerKey::Kind::sampleRate ? true
                                                                        : v <= (key.kind == MixerKey::Kind::output ? 2 : 1);
            const auto typed = key.kind == MixerKey::Kind::volume ? decibelWords(shown) : shown;
            if (named)
            {
                EXPECT_EQ(q480ctl::parseValue(key, typed, error), std::optional<int32_t>(v)) << typed << ": " << error;
            }
        }
        EXPECT_EQ(loaded.preset->firmwareMajor, m.firmwareMajor);
        EXPECT_EQ(loaded.preset->firmwareMinor, m.firmwareMinor);
    }
    folder.deleteRecursively();
}

// A preset saved from any record the panel can hold loads back: every value a
// field keeps, across its whole range, and nothing past it.
TEST(MixerFields, APresetOfAnyRecordThePanelCanHoldLoadsBack)
{
    for (const auto& key : mixerKeys)
    {
        SCOPED_TRACE(key.name);
        std::vector<int32_t> kept;
        switch (key.kind)
        {
            case MixerKey::Kind::volume:
                for (int32_t v = 0; v <= maxMixerVolumeWord; ++v)
                    kept.push_back(v);
                break;
            case MixerKey::Kind::onOff:
            case MixerKey::Kind::output:
                for (int32_t v = 0; v <= maxMixerByteValue; ++v)
                    kept.push_back(v);
                break;
            case MixerKey::Kind::sampleRate: kept.assign(std::begin(mixerSampleRates), std::end(mixerSampleRates)); break;
        }
        // The rest of the record as the settings give it at an arrival.
        VELTRIX_MIXER m;
        for (const auto& other : mixerKeys)
            m.*other.field = other.defaultValue;
        for (const auto v : kept)
        {
            m.*key.field = v;
            const auto back = MixerPreset::fromText(MixerPreset::fromMixer(m).toText());
            ASSERT_TRUE(back.preset) << v << ": " << back.error;
            ASSERT_EQ(back.preset->valueOf(key), v);
        }
        // Past the range is what no device can send: refused, never kept.
        for (const auto v : { kept.front() - 1, kept.back() + 1 })
        {
            m.*key.field = v;
            EXPECT_FALSE(MixerPreset::fromText(MixerPreset::fromMixer(m).toText()).preset) << v;
            EXPECT_EQ(mixerSettingValue(key, juce::String(v)), key.defaultValue) << v;
        }
    }
}

TEST(VolumeScale, KnobPercentStepAndDecibels)
{
    struct Case
    {
        int step;
        int percent;
        std::optional<double> decibels;
    };
    const Case cases[] = {
        { 0, 100, 0.0 },
        { 1, 100, -0.5 },
        { 3, 99, -1.5 },
        { 40, 87, -20.0 },
        { 148, 50, -74.0 },
        { 200, 33, -100.0 },
        { 254, 14, -127.0 },
        { 255, 14, std::nullopt },
        { 296, 0, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(percentOfStep(c.step), c.percent);
        EXPECT_EQ(percentOfKnob(-c.step), c.percent);
        EXPECT_EQ(decibelsOfStep(c.step), c.decibels);
        EXPECT_EQ(knobValueToWord(-c.step), volumeStepToWord(c.step));
        EXPECT_EQ(knobStepOfWord(volumeStepToWord(c.step)), std::optional<int>(c.step));
    }
    EXPECT_EQ(percentOfKnob(volumeKnobMinimum), 0);
    // Typing 50 turns the knob to -148 (148.5 rounds to even); 0 to its end.
    EXPECT_EQ(stepForPercent(50), std::optional<int>(148));
    EXPECT_EQ(stepForPercent(0), std::optional<int>(volumeStepCount));
    EXPECT_EQ(stepForPercent(100), std::optional<int>(0));
    EXPECT_EQ(stepForPercent(101), std::nullopt);
    EXPECT_EQ(stepForPercent(-1), std::nullopt);
    EXPECT_EQ(stepForDecibelHalves(254), std::optional<int>(254));
    EXPECT_EQ(stepForDecibelHalves(255), std::nullopt);
    EXPECT_EQ(knobStepOfWord(0x1234), std::nullopt) << "a word the device's own knob may report";
    EXPECT_EQ(knobValueToWord(std::nan("")), minimumVolumeWord);
    EXPECT_EQ(knobValueToWord(-1.0e9), minimumVolumeWord);

    // A percent set (typed into the box, or set by a screen reader) reads back
    // as that percent: no two percents share a knob position.
    for (int p = 0; p <= 100; ++p)
        EXPECT_EQ(percentOfKnob(-*stepForPercent(p)), p) << p;
}

// The rates and defaults the table's users share.
TEST(MixerFields, DefaultsAndRates)
{
    EXPECT_EQ(findMixerKeyByName("Vol12")->defaultValue, 39936);
    EXPECT_EQ(volumeWordToStep(defaultVolumeWord), 200);
    EXPECT_EQ(findMixerKeyByName("SR")->defaultValue, 96000);
    EXPECT_TRUE(isMixerSampleRate(defaultSampleRate));
    EXPECT_EQ(mixerSampleRatesText(), "44100, 48000, 88200, 96000, 176400, 192000");
    // The panel follows 32000 Hz when the system sets it, but never offers
    // or keeps it.
    EXPECT_TRUE(isInterfaceSampleRate(32000));
    EXPECT_FALSE(isMixerSampleRate(32000));
    for (auto rate : mixerSampleRates)
        EXPECT_TRUE(isInterfaceSampleRate(rate)) << rate;
    EXPECT_TRUE(q480ctl::helpText().contains("sample rate in Hz: 44100 48000 88200 96000 176400 192000"));
    // Each output selection has its own volume and mute, and 3 none.
    EXPECT_STREQ(findMixerOutput(1)->volume->name, "Vol34");
    EXPECT_STREQ(findMixerOutput(2)->mute->name, "MuteHP");
    EXPECT_EQ(findMixerOutput(3), nullptr);
    EXPECT_EQ(findMixerOutput(-1), nullptr);
}
} // namespace
