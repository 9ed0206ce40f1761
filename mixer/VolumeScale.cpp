// SPDX-License-Identifier: GPL-3.0-or-later
#include "VolumeScale.h"

#include <cmath>
#include <cstdlib>

// Converts volumes between knob position, step, percent, decibels and device word, keeping no
// state. The step is the common form in the middle, and an input with no counterpart on the other
// scale gives an empty result.
int knobValueToWord(double knobValue) noexcept
{
    // Written as a negated less-than so that NaN, which fails every ordered comparison, also ends
    // here and does not reach the int cast.
    if (!(std::fabs(knobValue) < 1.0e6))
        return minimumVolumeWord;
    return volumeStepToWord(std::abs(int(knobValue)));
}

int percentOfKnob(double knobValue) noexcept
{
    // nearbyint rounds halves to even in the default rounding mode.
    return int(std::nearbyint((1.0 - knobValue / volumeKnobMinimum) * 100.0));
}

int percentOfStep(int step) noexcept
{
    return percentOfKnob(-double(step));
}

std::optional<int> stepForPercent(int percent) noexcept
{
    if (percent < 0 || percent > 100)
        return std::nullopt;
    // 297 x (100 - p) / 100 in whole numbers, halves to even.
    const int numerator = volumeStepCount * (100 - percent);
    // 25 percent gives 22275, so step 222 with remainder 75, which rounds up to 223.
    int step = numerator / 100;
    const int remainder = numerator % 100;
    if (remainder > 50 || (remainder == 50 && step % 2 != 0))
        ++step;
    return step;
}

std::optional<double> decibelsOfStep(int step) noexcept
{
    if (step < 0 || step > lastDecibelStep)
        return std::nullopt;
    // The int is negated before the division, so step 0 gives 0.0 and not -0.0.
    return -step / 2.0;
}

std::optional<int> stepForDecibelHalves(int halvesBelowZero) noexcept
{
    if (halvesBelowZero < 0 || halvesBelowZero > lastDecibelStep)
        return std::nullopt;
    return halvesBelowZero;
}

std::optional<int> knobStepOfWord(int word) noexcept
{
    const int step = volumeTableStep(word);
    if (step < 0)
        return std::nullopt;
    return step;
}
