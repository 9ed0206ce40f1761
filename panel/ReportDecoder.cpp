// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportDecoder.h"

#include "HidCommands.h"

namespace
{
namespace hid = q480::hid;

// Panel refreshes owed after a report (see the refresh timer).
constexpr int32_t refreshAfterVolume = 5;
constexpr int32_t refreshAfterReport = 2;
constexpr int32_t refreshAfterMidi = 1;

MixerField* switchField(uint8_t code, VELTRIX_MIXER& m) noexcept
{
    switch (code)
    {
        case hid::pad1: return &m.pad1;
        case hid::pad2: return &m.pad2;
        case hid::hpf1: return &m.hpf1;
        case hid::hpf2: return &m.hpf2;
        case hid::output: return &m.output;
        case hid::mute12: return &m.mute12;
        case hid::mute34: return &m.mute34;
        case hid::muteHP: return &m.muteHP;
        case hid::direct: return &m.direct;
        case hid::outputMonitor: return &m.outputMonitor;
        case hid::phantom48V: return &m.phantom48V;
        case hid::directMonoStereo: return &m.directMonoStereo;
        default: return nullptr;
    }
}
}

ReportEffect decodeReport(const uint8_t* bytes, size_t length, VELTRIX_MIXER& m) noexcept
{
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
            m.refreshCount = refreshAfterVolume;
            return ReportEffect::none;
        case hid::levels:
            m.levelIn1 = high >> 4;
            m.levelIn2 = high & 0x0F;
            m.levelOutL = low >> 4;
            m.levelOutR = low & 0x0F;
            return ReportEffect::none;
        case hid::midiActivity:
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
        m.refreshCount = refreshAfterReport;
        return code == hid::output ? ReportEffect::outputReported : ReportEffect::none;
    }
    // 0 and the status carry nothing to store; the reserved codes still refresh.
    if (code == 0 || code == hid::deviceStatus || (code >= hid::firstReserved && code <= hid::lastReserved))
        m.refreshCount = refreshAfterReport;
    return ReportEffect::none;
}
