// SPDX-License-Identifier: GPL-3.0-or-later
// Device link: report decode rate and send latency through the in-process
// (`virtual`) HID backend, from sendCommand until the virtual Q480 holds the
// bytes.
#include "DeviceProtocol.h"
#include "platform/virtual/HidPlatform_virtual.h"
#include "ReportDecoder.h"
#include "SendCommandLoop.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace q480::platform;

static void BM_DecodeReport(benchmark::State& state)
{
    // A realistic mix: mostly meter levels, some volumes, switches and MIDI.
    const std::vector<std::array<uint8_t, 3>> reports {
        { 33, 0x5A, 0x3C },
        { 33, 0x12, 0x34 },
        { 33, 0xFF, 0x00 },
        { 2, 0x9C, 0x00 },
        { 6, 0, 1 },
        { 41, 0, 7 },
        { 41, 0, 0 },
        { 10, 0, 2 },
        { 40, 0, 0 },
        { 33, 0, 0 },
    };
    VELTRIX_MIXER m;
    size_t i = 0;
    for (auto _ : state)
    {
        const auto& r = reports[i];
        benchmark::DoNotOptimize(decodeReport(r.data(), r.size(), m));
        if (++i == reports.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeReport);

static void BM_SendCommandVirtual(benchmark::State& state)
{
    VirtualQ480Hid device;
    HidVirtual::ScopedAttachment attachment(device);
    FoundDevice found;
    found.find();
    measureSendCommand(state, device, found, "no virtual device");
}
BENCHMARK(BM_SendCommandVirtual);

BENCHMARK_MAIN();
