// SPDX-License-Identifier: GPL-3.0-or-later
// q480ctl's command line and the panel's request format, without a panel:
// what each command line asks for, which values are refused before anything
// is sent, and how the panel checks a request again.
#include "CtlCommandLine.h"
#include "VolumeScale.h"
#include "PanelRequest.h"

#include <gtest/gtest.h>

using namespace q480ctl;

namespace
{
// Runs text through the command line parser, the value parser and printer, and the encoders and
// decoders for the panel's requests and replies, all inside the test process. Most tests walk a
// table of inputs with the expected result or a piece of the expected message. parse splits a line
// at spaces, keeping quoted parts together, and resolves files against a fixed folder; word
// supplies the expected volume words from the lookup table. No test leaves state behind for
// another.
ParsedCommand parse(const juce::String& line)
{
    return parseArguments(juce::StringArray::fromTokens(line, " ", "\""), juce::File("/home/user"));
}

int32_t word(int step)
{
    // A step is half a decibel down from 0 dB, so -20 dB is step 40 and -127 dB is step 254. The
    // index is not checked, so a step must lie inside the table.
    return int32_t(VOLUME_LOOKUP_TABLE[size_t(step)]);
}

TEST(CtlCommandLine, CommandsAndValues)
{
    struct Case
    {
        const char* line;
        Verb verb;
        const char* key; // settings key, or null
        // Compared only for set; the 0 in the other rows is a filler.
        int32_t value;
    };
    // Field names are matched without regard to case and can differ from the settings key, as RATE
    // and SR do. The percentages fit 2.97 steps for each percent below 100: 33 gives 67 * 2.97 =
    // 198.99, so step 199, and 50 gives 148.5, so step 148.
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
        // Ends the test on a refused line, because the checks below read through command.
        ASSERT_TRUE(p.command) << c.line << ": " << p.error;
        EXPECT_EQ(p.command->verb, c.verb) << c.line;
        // A null key means the row says nothing about the key; it does not check that the command
        // has none.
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
    // The loop ignores the json flag, so it is checked on its own here.
    EXPECT_TRUE(parse("--json status").command->json);
    // A relative name is resolved against the folder handed to the parser, while an absolute one
    // is kept.
    EXPECT_EQ(parse("preset save live.q480preset").command->file.getFullPathName(), "/home/user/live.q480preset");
    EXPECT_EQ(parse("preset load /tmp/a.q480preset").command->file.getFullPathName(), "/tmp/a.q480preset");
}

TEST(CtlCommandLine, BadArgumentsAreRefusedWithTheReason)
{
    // The second text need only appear somewhere in the error, so the wording around it can change
    // freely. The empty line splits into no arguments at all.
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

// Every value word of every field kind, read whole: what is not one of the
// accepted forms is refused, with a message naming them, and gives no value.
TEST(CtlCommandLine, ValueWordsFollowTheirGrammar)
{
    struct Good
    {
        const char* field;
        const char* text;
        int32_t value;
    };
    // The unit decides what a zero means: "-0dB" is full volume, step 0, while "-0" is zero
    // percent and gives the lowest word, 0x0300.
    const Good good[] = {
        { "vol12", "0dB", word(0) },
        { "vol12", "-0dB", word(0) },
        { "vol12", "+0dB", word(0) },
        { "vol12", "-0.0dB", word(0) },
        { "vol34", "-20dB", word(40) },
        { "vol34", "-20DB", word(40) },
        { "vol34", "-20 dB", word(40) },
        { "volHP", "-20.5dB", word(41) },
        { "volHP", "-20.50 db", word(41) },
        { "volHP", "-127dB", word(254) },
        { "volHP", "-0127.0dB", word(254) },
        { "vol12", "33", word(199) },
        { "vol12", "+33%", word(199) },
        { "vol12", "33 %", word(199) },
        { "vol12", "0", 0x0300 },
        { "vol12", "-0", 0x0300 },
        { "vol12", "100%", word(0) },
        { "mute12", "ON", 1 },
        { "pad2", "false", 0 },
        { "directMonoStereo", "Stereo", 0 },
        { "output", "headphones", 2 },
        { "output", "34", 1 },
        { "rate", "176400", 176400 },
        { "rate", "96000 Hz", 96000 },
    };
    for (const auto& c : good)
    {
        SCOPED_TRACE(juce::String(c.field) + " " + c.text);
        juce::String error;
        // The field lookup is dereferenced unchecked, so each field in the table must be a known
        // one. Comparing with an optional makes a refused value fail here, with its error shown.
        EXPECT_EQ(parseValue(*findMixerKeyByField(c.field), c.text, error), std::optional<int32_t>(c.value)) << error;
    }

    struct Bad
    {
        const char* field;
        // All texts of a row must be refused with the same message.
        std::vector<const char*> texts;
        const char* says;
    };
    // The message depends on how far a volume word can be read: not a number, off the range or the
    // half-decibel grid, negative without dB, a fraction of a percent, or above 100. "-20.05dB" is
    // refused rather than rounded, and numbers too long for 32 bits, such as 99999999999, must be
    // refused rather than wrap into the range.
    const Bad bad[] = {
        { "vol12",
          { "-dB", "+dB", ".dB", "-.dB", "--20dB", "+-20dB", "-+20dB", "-2-0dB", "-20-dB", "dB", "-20.dB", ".5dB",
            "-.5dB", "- 20dB", "-20 d B", "-20dBdB", "-20 dB dB", "1e2", "0x10", "33%%", "%", "-%", "nan", "inf dB",
            "-inf dB", "20 -dB", "\xd9\xa1\xd9\xa2", "" },
          "0dB to -127dB in steps of 0.5dB" },
        { "vol34", { "+3dB", "-127.5dB", "-128dB", "-99999999999dB", "-20.25dB", "-20.05dB", "-0.1dB" }, "0dB to -127dB" },
        { "volHP", { "-6", "-6%", "-0.5", "-100" }, "without dB is a percentage" },
        { "volHP", { "33.5", "33.0", "50.0%" }, "whole number from 0 to 100" },
        { "volHP", { "50.%", "50.", "+" }, "0dB to -127dB in steps of 0.5dB" },
        { "vol12", { "101", "1000", "99999999999" }, "0 to 100" },
        { "mute12", { "2", "onn", "o n", "", "-1", "1.0" }, "on or off" },
        { "directMonoStereo", { "2", "monoo" }, "mono or stereo" },
        { "output", { "1", "0", "3 + 4", "5+6", "2" }, "1+2, 3+4 or hp" },
        { "rate", { "48000.0", "+48000", "48k", "48000 Hz Hz", "-48000", "12345", "" }, "rate is one of 44100" },
    };
    for (const auto& c : bad)
        for (const char* text : c.texts)
        {
            // One text holds UTF-8 bytes outside ASCII, which a juce::String must take through
            // fromUTF8; its plain constructor expects ASCII.
            SCOPED_TRACE(juce::String(c.field) + " \"" + juce::String::fromUTF8(text) + "\"");
            juce::String error;
            EXPECT_FALSE(parseValue(*findMixerKeyByField(c.field), juce::String::fromUTF8(text), error));
            EXPECT_TRUE(error.contains(c.says)) << error;
            // And through the command line: no command, the field named.
            const auto p = parseArguments({ "set", c.field, juce::String::fromUTF8(text) }, juce::File("/home/user"));
            EXPECT_FALSE(p.command);
            EXPECT_TRUE(p.error.contains(c.says)) << p.error;
        }
}

TEST(CtlCommandLine, ValuesInWords)
{
    // This lookup takes the settings key, such as Vol12 or SR, while findMixerKeyByField takes the
    // command line's name, such as vol12 or rate.
    const auto& vol = *findMixerKeyByName("Vol12");
    EXPECT_EQ(describeValue(vol, word(40)), "-20.0 dB (87 %)");
    // The word is a signed 16-bit number in 1/256 dB: 39936 - 65536 = -25600, and -25600 / 256 =
    // -100. Its 33 % does not lead back to it, since 33 is read as step 199, which is -99.5 dB.
    EXPECT_EQ(describeValue(vol, 39936), "-100.0 dB (33 %)");
    EXPECT_EQ(describeValue(vol, word(0)), "0.0 dB (100 %)");
    EXPECT_EQ(describeValue(vol, 0x0300), "below -127 dB (0 %)");
    // A word that matches no step is shown as a plain number, not moved to the nearest step.
    EXPECT_EQ(describeValue(vol, 0x1234), "word 4660 (not on the knob)");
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
        // Only the default value of each key makes the trip; other values are not covered by this
        // loop.
        const auto v = parseValue(key, describeValue(key, key.defaultValue), error);
        EXPECT_EQ(v, std::optional<int32_t>(key.defaultValue)) << key.name << ": " << error;
    }
    EXPECT_TRUE(helpText().contains("Exit codes"));
    // A key added to mixerKeys fails here until the help text names its field.
    for (const auto& key : mixerKeys)
        EXPECT_TRUE(helpText().contains(fieldName(key))) << key.name;
}

TEST(PanelRequest, RequestsAreCheckedAgainByThePanel)
{
    using namespace PanelRequest;
    const auto set = decodeRequest(encodeSet(*findMixerKeyByName("Mute34"), 1));
    ASSERT_TRUE(set.request) << set.error;
    // Verb is qualified because q480ctl has a Verb too, and with both namespaces in use the bare
    // name would be ambiguous.
    EXPECT_EQ(set.request->verb, PanelRequest::Verb::set);
    EXPECT_STREQ(set.request->key->name, "Mute34");
    EXPECT_EQ(set.request->value, 1);

    MixerPreset preset;
    // The three volume words differ, so a mix-up between them on the way through the text would
    // show.
    preset.values = { word(1), word(2), word(3), 1, 0, 1, 2, 1, 0, 1, 1, 0, 1, 0, 44100 };
    const auto load = decodeRequest(encodeLoadPreset(preset));
    ASSERT_TRUE(load.request) << load.error;
    EXPECT_EQ(load.request->preset.values, preset.values);
    EXPECT_EQ(decodeRequest(encodeStatus()).request->verb, PanelRequest::Verb::status);
    const auto begins = decodeRequest(encodeUpdateBegins(4242));
    ASSERT_TRUE(begins.request) << begins.error;
    EXPECT_EQ(begins.request->verb, PanelRequest::Verb::updateBegins);
    // The process id has to survive the trip, as it tells whose update is running.
    EXPECT_EQ(begins.request->processId, 4242);
    EXPECT_EQ(decodeRequest(encodeUpdateEnds(4242)).request->verb, PanelRequest::Verb::updateEnds);
    // A word off the knob's table is one the device's own knob may report.
    EXPECT_EQ(decodeRequest("Q480CTL 1\nset Vol12 4660\n").request->value, 4660);

    // A request is a header line with the format number, then the command on its own line. Most
    // entries break one rule of that: 65536 is one past the largest 16-bit word, 256 one past a
    // byte, and "12x" must not be read as 12.
    const char* refused[] = {
        "--restore",           // a command line, not a request
        "Q480CTL 2\nstatus\n", // another format
        "Q480CTL 1\nreboot\n",
        "Q480CTL 1\nset Output 256\n", // no device sends it
        "Q480CTL 1\nset Vol12 65536\n",
        "Q480CTL 1\nset Vol12 -1\n",
        "Q480CTL 1\nset vol12 0\n", // keys are exact
        "Q480CTL 1\nset PAD1 1 2\n",
        "Q480CTL 1\nload-preset\nFormatVersion=1\n",
        "Q480CTL 1\nupdate-begins\n", // whose update
        "Q480CTL 1\nupdate-begins 0\n",
        "Q480CTL 1\nupdate-begins -5\n",
        "Q480CTL 1\nupdate-ends 12x\n",
    };
    for (auto* text : refused)
        EXPECT_FALSE(decodeRequest(text).request) << text;
}

TEST(PanelRequest, RepliesRoundTrip)
{
    using namespace PanelRequest;
    Reply r { Status::noDevice, "no Q480\nis connected", {} };
    // Values travel as text under a name, beside the status and the message.
    r.values.set("device", "0");
    const auto back = decodeReply(encodeReply(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, Status::noDevice);
    EXPECT_EQ(back->message, "no Q480 is connected") << "a message is one line";
    EXPECT_EQ(back->values["device"], "0");
    // A bare "1" without a line end is no reply, so an answer cut short is not mistaken for a
    // complete one.
    EXPECT_FALSE(decodeReply("1"));
    EXPECT_FALSE(decodeReply("maybe\n"));
}

// Each refusal of the panel has its own exit code, the one --help lists.
TEST(PanelRequest, RefusalsEndWithTheirExitCode)
{
    using PanelRequest::Status;
    const std::pair<Status, int> cases[] = {
        { Status::noDevice, exitNoDevice },
        { Status::badRequest, exitBadArguments },
        { Status::failed, exitFailed },
        { Status::updating, exitUpdating },
    };
    for (const auto& [status, code] : cases)
    {
        // The failure is formatted from the decoded reply, so a status lost in the encoding would
        // show up as a wrong exit code.
        const auto back = PanelRequest::decodeReply(PanelRequest::encodeReply({ status, "why", {} }));
        ASSERT_TRUE(back) << int(status);
        EXPECT_EQ(back->status, status);
        const auto out = formatFailure(*back, false);
        EXPECT_EQ(out.exitCode, code) << int(status);
        EXPECT_EQ(out.error, "q480ctl: why\n");
        // The line break and the spaces around the code keep it from matching a digit elsewhere in
        // the help text.
        EXPECT_TRUE(helpText().contains("\n  " + juce::String(code) + "  ")) << code;
    }
}
// status names a mismatch and the way out; an unknown version (nothing
// reported yet) and the carried one are no mismatch.
TEST(CtlCommandLine, StatusNamesAFirmwareMismatchAndHowToUpdate)
{
    // Older and newer firmware both count as a mismatch; the check is for difference, not for age.
    const std::pair<const char*, bool> cases[] = { { "1.2", true }, { "2.0", true }, { "1.3", false }, { "0.0", false } };
    for (const auto& [firmware, mismatch] : cases)
    {
        PanelRequest::Reply r;
        r.values.set("device", "1");
        r.values.set("firmware", firmware);
        const auto out = formatStatus(r, false);
        // Comparing contains() with the expected flag covers both sides: the line must appear on a
        // mismatch and be absent otherwise.
        EXPECT_EQ(out.text.contains("firmware mismatch: this software is made for firmware 1.3; update it with: q480ctl firmware update\n"), mismatch)
            << firmware << "\n"
            << out.text;
        // A mismatch is only a notice, so status still ends with success.
        EXPECT_EQ(out.exitCode, exitOk);
    }
    // An empty folder will do, since the firmware commands name no file.
    const auto parsed = parseArguments({ "firmware", "update" }, juce::File());
    ASSERT_TRUE(parsed.command);
    EXPECT_EQ(parsed.command->verb, Verb::firmwareUpdate);
    EXPECT_EQ(parseArguments({ "firmware", "status" }, juce::File()).command->verb, Verb::firmwareStatus);
    EXPECT_FALSE(parseArguments({ "firmware" }, juce::File()).command);
    EXPECT_FALSE(parseArguments({ "firmware", "flash" }, juce::File()).command);
}
} // namespace
