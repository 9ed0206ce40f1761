// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The three-byte command protocol: [code, high data byte, low data byte].
// Sending runs on the message thread only. The volume words and the knob
// positions they belong to: VolumeTable.h, VolumeScale.h.
#include "MixerTable.h"
#include "VolumeScale.h"
#include "platform/HidPlatform.h"

#include <cstdint>
#include <memory>

// The device handle all commands go to; opened and cleared by the presence
// logic on the message thread. Empty when there is none.
extern std::shared_ptr<q480::platform::HidDevice> ghidInterface;

// `deviceOpenFlag` is the owner's heap-allocated flag: nullptr while it does
// not exist, else true while ghidInterface is open. A command is sent only
// when the flag exists and is true and ghidInterface is set; otherwise it is
// dropped silently. The platform's result is not examined; the return value
// says only whether the report was handed to the platform.
bool sendCommand(const bool* deviceOpenFlag, int code, int value); // [code, 0, value & 0xFF]
bool sendVolume(const bool* deviceOpenFlag, int code, int word);   // [code, word >> 8, word & 0xFF]
// A mixer field's value with the field's command: a volume as a word, any
// other field as its low byte. False (nothing sent) for the sample rate,
// which has no command, and as sendCommand says.
bool sendMixerValue(const bool* deviceOpenFlag, const MixerKey& key, int value);
