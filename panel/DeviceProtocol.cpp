// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceProtocol.h"

#include <cmath>

std::shared_ptr<q480::platform::HidDevice> ghidInterface;

namespace
{
constexpr int fallbackStep = 108;
constexpr int minimumWord = 0x0300;

bool sendReport(const bool* deviceOpenFlag, uint8_t code, uint8_t high, uint8_t low)
{
    if (deviceOpenFlag == nullptr || !*deviceOpenFlag || !ghidInterface)
        return false;
    const uint8_t report[3] = { code, high, low };
    ghidInterface->setOutputReport(0, report, sizeof report);
    return true;
}
}

int volumeStepToWord(int step) noexcept
{
    if (step >= 0 && step < volumeStepCount)
        return int(VOLUME_LOOKUP_TABLE[size_t(step)]);
    return minimumWord;
}

int volumeWordToStep(int word) noexcept
{
    for (int i = 0; i < volumeStepCount; ++i)
        if (int(VOLUME_LOOKUP_TABLE[size_t(i)]) == word)
            return i;
    return fallbackStep;
}

int knobValueToWord(double knobValue) noexcept
{
    // NaN or out-of-range positions end at the knob's minimum.
    if (!(std::fabs(knobValue) < 1.0e6))
        return minimumWord;
    return volumeStepToWord(std::abs(int(knobValue)));
}

bool sendCommand(const bool* deviceOpenFlag, int code, int value)
{
    return sendReport(deviceOpenFlag, uint8_t(code), 0, uint8_t(value & 0xFF));
}

bool sendVolume(const bool* deviceOpenFlag, int code, int word)
{
    return sendReport(deviceOpenFlag, uint8_t(code), uint8_t((word >> 8) & 0xFF), uint8_t(word & 0xFF));
}
