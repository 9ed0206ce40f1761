#include "ReportDecoder.h"

namespace
{
// Panel refreshes owed after a report (see the refresh timer).
constexpr int32_t refreshAfterVolume = 5;
constexpr int32_t refreshAfterReport = 2;
constexpr int32_t refreshAfterMidi = 1;

MixerField* switchField(uint8_t code, VELTRIX_MIXER& m) noexcept
{
    switch (code)
    {
        case 6: return &m.pad1;
        case 7: return &m.pad2;
        case 8: return &m.hpf1;
        case 9: return &m.hpf2;
        case 10: return &m.output;
        case 11: return &m.mute12;
        case 12: return &m.mute34;
        case 13: return &m.muteHP;
        case 14: return &m.direct;
        case 15: return &m.outputMonitor;
        case 16: return &m.phantom48V;
        case 17: return &m.directMonoStereo;
        default: return nullptr;
    }
}
}

ReportEffect decodeReport(const uint8_t* bytes, size_t length, VELTRIX_MIXER& m) noexcept
{
    if (bytes == nullptr || length != 3)
        return ReportEffect::none;

    const uint8_t code = bytes[0];
    const int32_t high = bytes[1];
    const int32_t low = bytes[2];

    switch (code)
    {
        case 1:
            m.firmwareMajor = high;
            m.firmwareMinor = low;
            m.refreshCount = refreshAfterReport;
            return ReportEffect::none;
        case 2:
        case 3:
        case 4:
            (code == 2 ? m.vol12 : code == 3 ? m.vol34
                                             : m.volHP) = (high << 8) | low;
            m.refreshCount = refreshAfterVolume;
            return ReportEffect::none;
        case 33:
            m.levelIn1 = high >> 4;
            m.levelIn2 = high & 0x0F;
            m.levelOutL = low >> 4;
            m.levelOutR = low & 0x0F;
            return ReportEffect::none;
        case 41:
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
        return code == 10 ? ReportEffect::outputReported : ReportEffect::none;
    }
    // 0 and 5 carry nothing to store; 18..32 are reserved and still refresh.
    if (code == 0 || code == 5 || (code >= 18 && code <= 32))
        m.refreshCount = refreshAfterReport;
    return ReportEffect::none;
}
