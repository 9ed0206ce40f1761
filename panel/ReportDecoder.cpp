// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportDecoder.h"

#include "HidCommands.h"
#include "MixerTable.h"

namespace
{
namespace hid = q480::hid;

// Panel refreshes owed after a report (see the refresh timer).
constexpr int32_t refreshAfterVolume = 5;
constexpr int32_t refreshAfterReport = 2;
constexpr int32_t refreshAfterMidi = 1;

// The field a one-byte report stores into: a mixer table field whose command
// it is (a switch or the output selection), or +48 V, which only the device
// sets.
MixerField* switchField(uint8_t code, VELTRIX_MIXER& m) noexcept
{
    if (code == hid::phantom48V)
        return &m.phantom48V;
    const auto* key = findMixerKeyByCommand(code);
    if (key == nullptr || (key->kind != MixerKey::Kind::onOff && key->kind != MixerKey::Kind::output))
        return nullptr;
    return &(m.*key->field);
}
}

ReportEffect decodeReport(const uint8_t* bytes, size_t length, VELTRIX_MIXER& m) noexcept
{
    // The reads below rely on this exact length; a shorter or longer report changes nothing.
    if (bytes == nullptr || length != hid::reportBytes)
        return ReportEffect::none;

    const uint8_t code = bytes[0];
    const int32_t high = bytes[1];
    const int32_t low = bytes[2];

    switch (code)
    {
        case hid::firmwareVersion:
            m.firmwareMajor = high;
            m.firmwareMinor = low;
            m.refreshCount = refreshAfterReport;
            return ReportEffect::none;
        case hid::volume12:
        case hid::volume34:
        case hid::volumeHP:
            (code == hid::volume12 ? m.vol12 : code == hid::volume34 ? m.vol34
                                                                     : m.volHP) = (high << 8) | low;
            // Set, not added: a switch report right after a volume report lowers the count from 5
            // to 2. As for the volume itself, bytes 0x01 and 0x2C give 300.
            m.refreshCount = refreshAfterVolume;
            return ReportEffect::none;
        case hid::levels:
            // Each byte carries two levels of 0 to 15: 0x5A gives 5 and 10. No refresh is asked
            // for, as the meters poll these fields.
            m.levelIn1 = high >> 4;
            m.levelIn2 = high & 0x0F;
            m.levelOutL = low >> 4;
            m.levelOutR = low & 0x0F;
            return ReportEffect::none;
        case hid::midiActivity:
            // The stored activity stays as it is; clearing it is left to the caller.
            if (low == 0)
                return ReportEffect::midiEnded;
            m.midiActivity = low;
            m.refreshCount = refreshAfterMidi;
            return ReportEffect::none;
        default:
            break;
    }

    if (MixerField* field = switchField(code, m))
    {
        *field = low;
        // Only the last byte counts for a switch; the middle one is ignored.
        m.refreshCount = refreshAfterReport;
        return code == hid::output ? ReportEffect::outputReported : ReportEffect::none;
    }
    // 0 and the status carry nothing to store; the reserved codes still refresh.
    if (code == 0 || code == hid::deviceStatus || (code >= hid::firstReserved && code <= hid::lastReserved))
        m.refreshCount = refreshAfterReport;
    return ReportEffect::none;
}
