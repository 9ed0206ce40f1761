// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer: the device's input reports into the mixer record. The input is a
// stream of reports, each a length byte (0..69) and that many bytes, decoded
// one after another into one record, as the reader does.
#include "ReportDecoder.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VELTRIX_MIXER m;
    m.refreshCount = 99;
    size_t i = 0;
    while (i < size)
    {
        const size_t len = data[i++] % 70;
        uint8_t report[70];
        const size_t n = len < size - i ? len : size - i;
        std::memcpy(report, data + i, n);
        i += n;
        const int32_t before = m.refreshCount;
        const ReportEffect e = decodeReport(report, n, m);
        if (n != 3 && (e != ReportEffect::none || m.refreshCount != before))
            std::abort();
        const int32_t r = m.refreshCount;
        if (r != before && r != 1 && r != 2 && r != 5)
            std::abort();
    }
    // Every field holds a byte, a volume word or a 4-bit level.
    for (int32_t v : { int32_t(m.vol12), int32_t(m.vol34), int32_t(m.volHP) })
        if (v < 0 || v > 0xFFFF) std::abort();
    for (int32_t v : { int32_t(m.levelIn1), int32_t(m.levelIn2), int32_t(m.levelOutL), int32_t(m.levelOutR) })
        if (v < 0 || v > 15) std::abort();
    return 0;
}
