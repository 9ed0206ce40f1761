// SPDX-License-Identifier: GPL-3.0-or-later
// Send latency through the shipped `linux` HID backend: sendCommand -> write()
// on the hidraw node -> the virtual Q480 behind umockdev. The figure includes
// umockdev's round trip to its handler thread, which dominates it.
#include "DeviceProtocol.h"
#include "SendCommandLoop.h"
#include "hidUmockdevQ480.h"

#include <benchmark/benchmark.h>
#include <umockdev.h>

#include <cstdlib>
#include <filesystem>

using namespace q480::platform;

static void BM_SendCommandHidraw(benchmark::State& state)
{
    UMockdevTestbed* testbed = umockdev_testbed_new();
    {
        VirtualQ480Hid device;
        VirtualQ480HidUmockdev glue(testbed, device);
        FoundDevice found;
        if (glue.plug())
            found.find();
        measureSendCommand(state, device, found, "the hidraw node did not open (not under umockdev?)");
    }
    g_object_unref(testbed);
}
BENCHMARK(BM_SendCommandHidraw);

int main(int argc, char** argv)
{
    // Testbeds live in TMPDIR, which GLib reads once: one folder, removed at the end.
    char tmpl[] = "/tmp/q480-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    setenv("TMPDIR", tmpl, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return 0;
}
