// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// q480ctl's command line: the commands, the words for the mixer's values,
// what it prints, and its exit codes. No display, no device, no panel.
#include "MixerKeys.h"
#include "PanelRequest.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace q480ctl
{
// Exit codes, as --help lists them.
enum ExitCode
{
    exitOk = 0,
    exitFailed = 1,       // the panel or the system refused (a rate, a file that cannot be written)
    exitBadArguments = 2, // unknown command, field or value; a preset file that is not usable
    exitNoDevice = 3,     // no Q480 connected
    exitNoPanel = 4,      // the control panel could not be reached or started
    exitUpdating = 5,     // a firmware update is running: the panel takes nothing until it has ended
};

enum class Verb
{
    help,
    version,
    status,
    get,
    set,
    presetSave,
    presetLoad,
    firmwareStatus,
    firmwareUpdate
};

struct Command
{
    Verb verb = Verb::help;
    bool json = false;
    const MixerKey* key = nullptr; // get, set
    int32_t value = 0;             // set: in the key's range
    juce::File file;               // preset save / load, made absolute
};

struct ParsedCommand
{
    std::optional<Command> command;
    juce::String error; // for the user, when there is no command
};

// args: argv[1] onwards. Relative preset paths are taken from workingDirectory.
ParsedCommand parseArguments(const juce::StringArray& args, const juce::File& workingDirectory);

// The value words of one field; an error says what the field takes.
//   volumes: "-20dB" (0 to -127 dB in half dB), "33" or "33%" (the volume box's percent)
//   switches: on/off, 1/0, yes/no, true/false; directMonoStereo also mono/stereo
//   output: 1+2, 3+4, hp (or headphones); rate: Hz, one of the panel's rates
std::optional<int32_t> parseValue(const MixerKey& key, const juce::String& text, juce::String& error);

// The value in words: "-20.0 dB (87 %)", "on", "3+4", "48000 Hz".
juce::String describeValue(const MixerKey& key, int32_t value);

// The command-line name of a field ("vol12", ..., "rate").
juce::String fieldName(const MixerKey& key);

juce::String helpText();

// What the command prints for a panel's status reply, and its exit code.
struct Output
{
    juce::String text;  // standard output
    juce::String error; // standard error
    int exitCode = exitOk;
};
Output formatStatus(const PanelRequest::Reply& status, bool json);
// What `firmware status` prints: the device's firmware and whether it is the
// one this software is made for. `inDfuMode`: the device waits for firmware.
// `via`: where the answer came from ("panel" or "device"), for --json.
struct FirmwareFacts
{
    bool connected = false;
    bool inDfuMode = false;
    int major = 0, minor = 0; // 0.0: not known yet
    juce::String via;
};
Output formatFirmware(const FirmwareFacts& facts, bool json);
// The facts of a panel's status reply.
FirmwareFacts firmwareFactsOf(const PanelRequest::Reply& status);

Output formatGet(const PanelRequest::Reply& status, const MixerKey& key, bool json);
// A reply that is not ok, in words and as an exit code.
Output formatFailure(const PanelRequest::Reply& reply, bool json);
// An error of q480ctl itself: the message on standard error (and as JSON on
// standard output with --json), and the exit code.
Output formatError(int exitCode, const juce::String& message, bool json);
} // namespace q480ctl
