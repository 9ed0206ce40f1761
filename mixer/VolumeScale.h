// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one volume scale of the panel and q480ctl: knob position, volume step,
// device word, the volume box's percent and decibels. The knob, the volume
// box, the knob's accessible value and q480ctl all read and write volumes
// through these, so a volume reads the same everywhere.
//
//   knob position  -297 .. 0, the knob's value (0 = loudest)
//   step           0 .. 296, minus the knob position; the index of the
//                  device's volume table (VolumeTable.h)
//   percent        0 .. 100, what the volume box shows:
//                  (1 - position / -297) x 100, halves to even
//   decibels       steps 0 .. 254 are 0 dB down to -127 dB in half dB; the
//                  steps below them have no dB value of their own
#include "VolumeTable.h"

#include <optional>

// The knob's range: -volumeStepCount .. 0 in steps of 1.
inline constexpr double volumeKnobMinimum = -double(volumeStepCount);
inline constexpr double volumeKnobMaximum = 0.0;

// The word for a knob position: the position truncated, its absolute value as
// the step (volumeStepToWord). NaN and positions far out of range give the
// minimum word.
int knobValueToWord(double knobValue) noexcept;

// The volume box's percent of a knob position, rounded to the nearest whole
// number with halves to even. volumeKnobMinimum gives 0, 0 gives 100, -200 gives 33.
int percentOfKnob(double knobValue) noexcept;
// The same for a step (position -step).
int percentOfStep(int step) noexcept;
// The step for a percent the user typed: 297 x (1 - percent / 100), halves to
// even (50 gives 148). Empty outside 0 .. 100.
std::optional<int> stepForPercent(int percent) noexcept;

// The deepest step with a dB value: -127 dB.
inline constexpr int lastDecibelStep = 254;
// Steps 0 .. lastDecibelStep in dB (0, -0.5, ..., -127); empty below them.
std::optional<double> decibelsOfStep(int step) noexcept;
// The step of a volume given in half dB below 0 dB (0 .. 254 halves), else
// empty.
std::optional<int> stepForDecibelHalves(int halvesBelowZero) noexcept;

// The step of a device word when it is a word of the knob's table, else
// empty (the device may report words the knob never sends).
std::optional<int> knobStepOfWord(int word) noexcept;
