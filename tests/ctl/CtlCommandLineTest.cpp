// SPDX-License-Identifier: GPL-3.0-or-later
// q480ctl's command line and the panel's request format, without a panel:
// what each command line asks for, which values are refused before anything
// is sent, and how the panel checks a request again.
#include "CtlCommandLine.h"
#include "DeviceProtocol.h"
#include "PanelRequest.h"

#include <gtest/gtest.h>

using namespace q480ctl;

namespace
{
ParsedCommand parse(const juce::String& line)
{
    return parseArguments(juce::StringArray::fromTokens(line, " ", "\""), juce::File("/home/user"));
}

int32_t word(int step)
{
    return int32_t(VOLUME_LOOKUP_TABLE[size_t(step)]);
}

TEST(CtlCommandLine, CommandsAndValues)
{
    struct Case
    {
        const char* line;
        Verb verb;
        const char* key; // settings key, or null
        int32_t value;
    };
    const Case cases[] = {
        { "status", Verb::status, nullptr, 0 },
        { "--json status", Verb::status, nullptr, 0 },
        { "get vol12", Verb::get, "Vol12", 0 },
        { "get RATE", Verb::get, "SR", 0 },
        { "set vol12 -20dB", Verb::set, "Vol12", word(40) },
        { "set vol12 -20 dB", Verb::set, "Vol12", word(40) },
        { "set volHP -0.5dB", Verb::set, "VolHP", word(1) },
        { "set vol34 0dB", Verb::set, "Vol34", word(0) },
        { "set vol34 -127dB", Verb::set, "Vol34", word(254) },
        { "set vol12 33", Verb::set, "Vol12", word(199) },
        { "set vol12 50%", Verb::set, "Vol12", word(148) }, // 148.5 rounds to even
        { "set vol12 0", Verb::set, "Vol12", 0x0300 },
        { "set vol12 100", Verb::set, "Vol12", word(0) },
        { "set mute12 on", Verb::set, "Mute12", 1 },
        { "set muteHP off", Verb::set, "MuteHP", 0 },
        { "set pad1 off", Verb::set, "PAD1", 0 },
        { "set hpf2 yes", Verb::set, "HPF2", 1 },
        { "set output 3+4", Verb::set, "Output", 1 },
        { "set output hp", Verb::set, "Output", 2 },
        { "set output 1+2", Verb::set, "Output", 0 },
        { "set directMonoStereo mono", Verb::set, "DirectMonoStereo", 1 },
        { "set outputmonitor on", Verb::set, "OutputMonitor", 1 },
        { "set rate 48000", Verb::set, "SR", 48000 },
        { "set rate 44100Hz", Verb::set, "SR", 44100 },
        { "preset save live.q480preset", Verb::presetSave, nullptr, 0 },
        { "preset load /tmp/a.q480preset --json", Verb::presetLoad, nullptr, 0 },
        { "--help", Verb::help, nullptr, 0 },
        { "set vol12 --help", Verb::help, nullptr, 0 },
    };
    for (const auto& c : cases)
    {
        const auto p = parse(c.line);
        ASSERT_TRUE(p.command) << c.line << ": " << p.error;
        EXPECT_EQ(p.command->verb, c.verb) << c.line;
        if (c.key != nullptr)
        {
            ASSERT_NE(p.command->key, nullptr) << c.line;
            EXPECT_STREQ(p.command->key->name, c.key) << c.line;
        }
        if (c.verb == Verb::set)
        {
            EXPECT_EQ(p.command->value, c.value) << c.line;
        }
    }
    EXPECT_TRUE(parse("--json status").command->json);
    EXPECT_EQ(parse("preset save live.q480preset").command->file.getFullPathName(), "/home/user/live.q480preset");
    EXPECT_EQ(parse("preset load /tmp/a.q480preset").command->file.getFullPathName(), "/tmp/a.q480preset");
}

TEST(CtlCommandLine, BadArgumentsAreRefusedWithTheReason)
{
    const std::pair<const char*, const char*> cases[] = {
        { "", "no command" },
        { "stat", "unknown command \"stat\"" },
        { "status now", "usage: q480ctl status" },
        { "get", "usage: q480ctl get FIELD" },
        { "get volume", "unknown field \"volume\"" },
        { "get firmwareMajor", "unknown field" },
        { "set vol12", "usage: q480ctl set FIELD VALUE" },
        { "set vol12 loud", "\"loud\" is not a value of vol12" },
        { "set vol12 +3dB", "0dB to -127dB" },
        { "set vol12 -20.25dB", "steps of 0.5dB" },
        { "set vol12 -128dB", "0dB to -127dB" },
        { "set vol12 101", "0 to 100" },
        { "set vol12 -5", "0 to 100" },
        { "set mute12 2", "mute12 is on or off" },
        { "set output 5+6", "1+2, 3+4 or hp" },
        { "set output 1", "1+2, 3+4 or hp" },
        { "set rate 12345", "rate is one of 44100" },
        { "set rate fast", "rate is one of" },
        { "preset", "usage: q480ctl preset" },
        { "preset show a.q480preset", "usage: q480ctl preset" },
        { "preset save", "usage: q480ctl preset" },
    };
    for (const auto& [line, reason] : cases)
    {
        const auto p = parse(line);
        EXPECT_FALSE(p.command) << line;
        EXPECT_TRUE(p.error.contains(reason)) << line << ": " << p.error;
    }
}

TEST(CtlCommandLine, ValuesInWords)
{
    const auto& vol = *findMixerKeyByName("Vol12");
    EXPECT_EQ(describeValue(vol, word(40)), "-20.0 dB (87 %)");
    EXPECT_EQ(describeValue(vol, 39936), "-100.0 dB (33 %)");
    EXPECT_EQ(describeValue(vol, word(0)), "0.0 dB (100 %)");
    EXPECT_EQ(describeValue(vol, 0x0300), "below -127 dB (0 %)");
    EXPECT_EQ(describeValue(*findMixerKeyByName("Output"), 1), "3+4");
    EXPECT_EQ(describeValue(*findMixerKeyByName("Output"), 2), "hp");
    EXPECT_EQ(describeValue(*findMixerKeyByName("PAD1"), 1), "on");
    EXPECT_EQ(describeValue(*findMixerKeyByName("DirectMonoStereo"), 0), "stereo");
    EXPECT_EQ(describeValue(*findMixerKeyByName("SR"), 48000), "48000 Hz");

    // Every word printed reads back as the same value.
    for (const auto& key : mixerKeys)
    {
        if (key.kind == MixerKey::Kind::volume)
            continue; // printed in dB and percent; read in either
        juce::String error;
        const auto v = parseValue(key, describeValue(key, key.fallback), error);
        EXPECT_EQ(v, std::optional<int32_t>(key.fallback)) << key.name << ": " << error;
    }
    EXPECT_TRUE(helpText().contains("Exit codes"));
    for (const auto& key : mixerKeys)
        EXPECT_TRUE(helpText().contains(fieldName(key))) << key.name;
}

TEST(PanelRequest, RequestsAreCheckedAgainByThePanel)
{
    using namespace PanelRequest;
    const auto set = decodeRequest(encodeSet(*findMixerKeyByName("Mute34"), 1));
    ASSERT_TRUE(set.request) << set.error;
    EXPECT_EQ(set.request->verb, PanelRequest::Verb::set);
    EXPECT_STREQ(set.request->key->name, "Mute34");
    EXPECT_EQ(set.request->value, 1);

    MixerPreset preset;
    preset.values = { word(1), word(2), word(3), 1, 0, 1, 2, 1, 0, 1, 1, 0, 1, 0, 44100 };
    const auto load = decodeRequest(encodeLoadPreset(preset));
    ASSERT_TRUE(load.request) << load.error;
    EXPECT_EQ(load.request->preset.values, preset.values);
    EXPECT_EQ(decodeRequest(encodeStatus()).request->verb, PanelRequest::Verb::status);

    const char* refused[] = {
        "--restore",           // a command line, not a request
        "Q480CTL 2\nstatus\n", // another format
        "Q480CTL 1\nreboot\n",
        "Q480CTL 1\nset Output 7\n",    // out of range
        "Q480CTL 1\nset Vol12 12345\n", // not a word of the knob
        "Q480CTL 1\nset vol12 0\n",     // keys are exact
        "Q480CTL 1\nset PAD1 1 2\n",
        "Q480CTL 1\nload-preset\nFormatVersion=1\n",
    };
    for (auto* text : refused)
        EXPECT_FALSE(decodeRequest(text).request) << text;
}

TEST(PanelRequest, RepliesRoundTrip)
{
    using namespace PanelRequest;
    Reply r { Status::noDevice, "no Q480\nis connected", {} };
    r.values.set("device", "0");
    const auto back = decodeReply(encodeReply(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, Status::noDevice);
    EXPECT_EQ(back->message, "no Q480 is connected") << "a message is one line";
    EXPECT_EQ(back->values["device"], "0");
    EXPECT_FALSE(decodeReply("1"));
    EXPECT_FALSE(decodeReply("maybe\n"));
}
} // namespace
