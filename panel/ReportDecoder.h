// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Decoding of the device's three-byte input reports into the mixer record.
// Pure: no JUCE, no I/O, so that a fuzzer can link it alone.
#include "VeltrixMixer.h"

#include <cstddef>
#include <cstdint>

// What the reader has to do beyond storing fields.
enum class ReportEffect
{
    none,
    outputReported, // the selected output: flash the OUTPUT lamp unless suppressed
    midiEnded       // MIDI activity 0: clear the MIDI lamp 10 ms later
};

// Stores one report (`length` bytes at `bytes`) into `mixer` and sets its
// refreshCount. Reports that are not exactly 3 bytes long and codes outside the
// command set change nothing.
ReportEffect decodeReport(const uint8_t* bytes, size_t length, VELTRIX_MIXER& mixer) noexcept;
