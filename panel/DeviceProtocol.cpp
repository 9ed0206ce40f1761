// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceProtocol.h"

// Packs commands into three-byte reports for the shared device handle. sendMixerValue picks the
// layout by the field's kind, and both layouts pass through sendReport, which alone checks the
// open flag and the handle.
std::shared_ptr<q480::platform::HidDevice> ghidInterface;

namespace
{
bool sendReport(const bool* deviceOpenFlag, uint8_t code, uint8_t high, uint8_t low)
{
    if (deviceOpenFlag == nullptr || !*deviceOpenFlag || !ghidInterface)
        return false;
    const uint8_t report[3] = { code, high, low };
    ghidInterface->setOutputReport(0, report, sizeof report);
    return true;
}
}

bool sendCommand(const bool* deviceOpenFlag, int code, int value)
{
    return sendReport(deviceOpenFlag, uint8_t(code), 0, uint8_t(value & 0xFF));
}

bool sendVolume(const bool* deviceOpenFlag, int code, int word)
{
    // Word 0x0123 goes out as 0x01, then 0x23.
    return sendReport(deviceOpenFlag, uint8_t(code), uint8_t((word >> 8) & 0xFF), uint8_t(word & 0xFF));
}

bool sendMixerValue(const bool* deviceOpenFlag, const MixerKey& key, int value)
{
    // Command 0 marks a field without a device command, so it must stop here before a report with
    // code 0 is built.
    if (key.command == 0)
        return false;
    if (key.kind == MixerKey::Kind::volume)
        return sendVolume(deviceOpenFlag, key.command, value);
    return sendCommand(deviceOpenFlag, key.command, value);
}
