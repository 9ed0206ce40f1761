// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding of the device's reports into the mixer record.
#include "LinkTestSupport.h"
#include "ReportDecoder.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
// Differs from the 1, 2 and 5 that the cases below expect as refresh counts and from the 1000 to
// 1023 that preset() hands out, so an untouched counter can't pass for a stored one.
constexpr int32_t presetRefresh = 77;

// A record whose fields all hold distinct values, so that any stray store shows.
void preset(VELTRIX_MIXER& m)
{
    // The loop also gives refreshCount a value, 1022 from its index 22, so the line after it has
    // to come last.
    for (size_t i = 0; i < allMixerFields.size(); ++i)
        m.*allMixerFields[i] = int32_t(1000 + i);
    m.refreshCount = presetRefresh;
}

struct Case
{
    std::vector<uint8_t> report;
    std::vector<std::pair<MixerFieldPtr, int32_t>> changes; // refreshCount included when it changes
    ReportEffect effect = ReportEffect::none;
};

// Applies the listed changes to a snapshot taken before decoding, then compares whole records. A
// field missing from c.changes must therefore keep its preset value, and an empty list demands
// that nothing at all is stored.
void expectDecodes(const Case& c)
{
    VELTRIX_MIXER m;
    preset(m);
    auto expected = snapshot(m);
    // Pointers to members compare for equality but have no order, hence the linear search for the
    // index that the field has in the snapshot.
    for (auto [field, value] : c.changes)
        for (size_t i = 0; i < allMixerFields.size(); ++i)
            if (allMixerFields[i] == field)
                expected[i] = value;
    EXPECT_EQ(decodeReport(c.report.data(), c.report.size(), m), c.effect);
    EXPECT_EQ(snapshot(m), expected);
}

// Bytes print in decimal with a trailing space: { 2, 0x9C, 0x00 } becomes "2 156 0 ".
std::string describe(const std::vector<uint8_t>& r)
{
    std::string s;
    for (auto b : r) s += std::to_string(b) + " ";
    return s;
}
}

TEST(ReportDecoder, StoresEachCommandAndItsRefresh)
{
    using M = VELTRIX_MIXER;
    // Volume words arrive high byte first, so 0x9C, 0x00 gives 0x9C00 = 39936. Switches take the
    // third byte alone: { 6, 0xAA, 1 } stores 1. Meters pack two levels into a byte, high nibble
    // first: 0x5A becomes 5 and 10. Code 5 stores no value and only sets refreshCount. Code 41
    // with a zero third byte leaves the record as it was and shows only in the returned effect.
    const Case cases[] = {
        { { 1, 1, 3 }, { { &M::firmwareMajor, 1 }, { &M::firmwareMinor, 3 }, { &M::refreshCount, 2 } } },
        { { 2, 0x9C, 0x00 }, { { &M::vol12, 39936 }, { &M::refreshCount, 5 } } },
        { { 3, 0x12, 0x34 }, { { &M::vol34, 0x1234 }, { &M::refreshCount, 5 } } },
        { { 4, 0xFF, 0xFF }, { { &M::volHP, 0xFFFF }, { &M::refreshCount, 5 } } },
        { { 5, 0x12, 0x34 }, { { &M::refreshCount, 2 } } },
        { { 6, 0xAA, 1 }, { { &M::pad1, 1 }, { &M::refreshCount, 2 } } },
        { { 7, 0, 255 }, { { &M::pad2, 255 }, { &M::refreshCount, 2 } } },
        { { 8, 0, 1 }, { { &M::hpf1, 1 }, { &M::refreshCount, 2 } } },
        { { 9, 0, 0 }, { { &M::hpf2, 0 }, { &M::refreshCount, 2 } } },
        { { 10, 0, 2 }, { { &M::output, 2 }, { &M::refreshCount, 2 } }, ReportEffect::outputReported },
        { { 11, 0, 1 }, { { &M::mute12, 1 }, { &M::refreshCount, 2 } } },
        { { 12, 0, 1 }, { { &M::mute34, 1 }, { &M::refreshCount, 2 } } },
        { { 13, 0, 1 }, { { &M::muteHP, 1 }, { &M::refreshCount, 2 } } },
        { { 14, 0, 1 }, { { &M::direct, 1 }, { &M::refreshCount, 2 } } },
        { { 15, 0, 1 }, { { &M::outputMonitor, 1 }, { &M::refreshCount, 2 } } },
        { { 16, 0, 1 }, { { &M::phantom48V, 1 }, { &M::refreshCount, 2 } } },
        { { 17, 0, 1 }, { { &M::directMonoStereo, 1 }, { &M::refreshCount, 2 } } },
        // Meter levels leave refreshCount alone.
        { { 33, 0x5A, 0x3C }, { { &M::levelIn1, 5 }, { &M::levelIn2, 10 }, { &M::levelOutL, 3 }, { &M::levelOutR, 12 } } },
        { { 41, 0, 7 }, { { &M::midiActivity, 7 }, { &M::refreshCount, 1 } } },
        { { 41, 9, 0 }, {}, ReportEffect::midiEnded },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(describe(c.report));
        expectDecodes(c);
    }
}

TEST(ReportDecoder, ReservedCodesOnlyRefreshAndUnknownCodesAreIgnored)
{
    // Covers the codes that the table above leaves out. The skipped ones are 1 to 17, 33 and 41; a
    // code that gains a meaning has to leave these ranges and get a case there.
    for (int code = 0; code < 256; ++code)
    {
        const bool reserved = code == 0 || (code >= 18 && code <= 32);
        const bool ignored = (code >= 34 && code <= 40) || code >= 42;
        if (!reserved && !ignored)
            continue;
        SCOPED_TRACE(code);
        Case c { { uint8_t(code), 0x55, 0x66 }, {} };
        if (reserved)
            c.changes.push_back({ &VELTRIX_MIXER::refreshCount, 2 });
        expectDecodes(c);
    }
}

TEST(ReportDecoder, ReportsOfOtherLengthsChangeNothing)
{
    const uint8_t bytes[64] = { 2, 0x9C, 0x00, 0x00 };
    // The first three bytes alone would be a valid vol12 report, so only the length can cause the
    // rejection. Length 3 is left out for that reason.
    for (size_t length : { 0, 1, 2, 4, 5, 64 })
    {
        SCOPED_TRACE(length);
        expectDecodes({ std::vector<uint8_t>(bytes, bytes + length), {} });
    }
    VELTRIX_MIXER m;
    EXPECT_EQ(decodeReport(nullptr, 3, m), ReportEffect::none);
}
