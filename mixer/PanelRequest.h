// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Requests that q480ctl sends the running panel over its instance channel,
// and the panel's replies. Text, UTF-8, at most InstanceChannel's message
// size. No display, no device.
//
// A request: the line "Q480CTL 1", then one of
//     status
//     set <settings key> <whole number>
//     load-preset            followed by the preset file's text (MixerPreset.h)
//     update-begins <pid>    a firmware update run from a terminal starts in
//                            process <pid>: the panel lets go of the device
//                            as while its own loader runs, until
//     update-ends <pid>      that run has ended (or the process has gone)
// A reply: the line "<status> <message>", then "key=value" lines. Status
// replies carry "device" (1 or 0), "firmware" ("major.minor", "0.0" when not
// known), every mixer settings key with the record's value, "rate" (the
// interface's current rate in Hz, 0 when not known), "headless" (1: the panel
// runs without a window) and "instance" (a token of the running start).
#include "MixerPreset.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace PanelRequest
{
// The first line of every request: what separates a request from a command
// line handed over by a second start of the panel.
inline constexpr const char* header = "Q480CTL 1";

bool isRequest(const juce::String& message);

enum class Verb
{
    status,
    set,
    loadPreset,
    updateBegins,
    updateEnds
};

struct Request
{
    Verb verb = Verb::status;
    const MixerKey* key = nullptr; // set
    int32_t value = 0;             // set: in the key's range
    MixerPreset preset;            // loadPreset
    int processId = 0;             // updateBegins, updateEnds: > 0
};

juce::String encodeStatus();
juce::String encodeSet(const MixerKey& key, int32_t value);
juce::String encodeLoadPreset(const MixerPreset& preset);
juce::String encodeUpdateBegins(int processId);
juce::String encodeUpdateEnds(int processId);

// Checks the request whole: an unknown verb or key, or a value out of range,
// gives an error and no request.
struct DecodedRequest
{
    std::optional<Request> request;
    juce::String error;
};
DecodedRequest decodeRequest(const juce::String& message);

enum class Status
{
    ok,
    noDevice,
    badRequest,
    failed,
    updating // a firmware update runs: the panel takes no request until it has ended
};

struct Reply
{
    Status status = Status::ok;
    juce::String message; // one line; for the user when the status is not ok
    juce::StringPairArray values;
};

juce::String encodeReply(const Reply& reply);
// Empty when the text is no reply.
std::optional<Reply> decodeReply(const juce::String& text);
} // namespace PanelRequest
