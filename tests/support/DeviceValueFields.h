// SPDX-License-Identifier: GPL-3.0-or-later
// The mixer fields a Q480 reports, as the device-values tests walk them: in
// the order the panel's arrival sends them (PAD and high-pass as 0 or 1, the
// rest as stored), each with the mixer table's command and kind; the report
// that carries a value, and what an arrival sends for a record.
#pragma once

#include "MixerEdgeValues.h"
#include "VirtualQ480Hid.h"

#include <functional>
#include <vector>

namespace q480test
{
struct DeviceField
{
    const MixerKey& key;
    MixerField VELTRIX_MIXER::*field;
    uint8_t code;
    bool volume;
    bool sentAsOnOff; // PAD and high-pass go to the device as 0 or 1

    DeviceField(MixerField VELTRIX_MIXER::*f, bool onOff = false)
        : key(*findMixerKey(f)), field(f), code(uint8_t(key.command)), volume(key.kind == MixerKey::Kind::volume),
          sentAsOnOff(onOff)
    {
    }
};

inline const std::vector<DeviceField>& arrivalFields()
{
    using M = VELTRIX_MIXER;
    static const std::vector<DeviceField> fields {
        { &M::pad1, true },
        { &M::pad2, true },
        { &M::hpf1, true },
        { &M::hpf2, true },
        { &M::directMonoStereo },
        { &M::outputMonitor },
        { &M::direct },
        { &M::output },
        { &M::vol12 },
        { &M::vol34 },
        { &M::volHP },
        { &M::mute12 },
        { &M::mute34 },
        { &M::muteHP },
    };
    return fields;
}

using FieldValues = std::function<int(const DeviceField&)>;

inline VirtualQ480Hid::Report reportOf(const DeviceField& f, int v)
{
    return f.volume ? VirtualQ480Hid::Report { f.code, uint8_t(v >> 8), uint8_t(v & 0xFF) }
                    : VirtualQ480Hid::Report { f.code, 0, uint8_t(v) };
}

// What the arrival sends for a record holding v in every field, in arrival order.
inline std::vector<VirtualQ480Hid::Report> arrivalFor(const FieldValues& v)
{
    std::vector<VirtualQ480Hid::Report> r;
    for (const auto& f : arrivalFields())
        r.push_back(reportOf(f, f.sentAsOnOff ? int(v(f) != 0) : v(f)));
    return r;
}

// The reports up to the first version query ([1, 0, 0]).
inline std::vector<VirtualQ480Hid::Report> untilVersionQuery(const std::vector<VirtualQ480Hid::Report>& reports)
{
    std::vector<VirtualQ480Hid::Report> r;
    for (const auto& report : reports)
    {
        if (report == VirtualQ480Hid::Report { 1, 0, 0 })
            break;
        r.push_back(report);
    }
    return r;
}
} // namespace q480test
