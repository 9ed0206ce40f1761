// SPDX-License-Identifier: GPL-3.0-or-later
// Device presence figures, against the virtual backends:
//  - ArrivalLatency: from the HID arrival notice (the device plugged in while
//    the panel runs) to the last byte of the arrival sequence sent (the
//    version query). Target: at most 350 ms.
//  - IdleCpu: the panel with the device open and the meters streaming 20
//    level reports a second; process CPU time (getrusage) per wall second,
//    in percent of one core. Target: at most 1 %. With a display the panel
//    is shown in a window, so painting counts too.
#include "platform/virtual/HidPlatform_virtual.h"
#include "MainComponent.h"
#include "Waiting.h"
#include "platform/virtual/AudioDevices_virtual.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace juce
{
// The framework's own message-loop step (juce_linux_Messaging.cpp): blocks
// until something is ready, as the program's runDispatchLoop() does.
// runDispatchLoopUntil() instead polls every millisecond, which would
// swamp the figure.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}
using namespace q480::platform;

namespace
{
// A private settings folder for the life of the benchmark.
struct PrivateConfig
{
    juce::TemporaryFile folder;
    PrivateConfig()
    {
        folder.getFile().createDirectory();
        setenv("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    }
    ~PrivateConfig() { folder.getFile().deleteRecursively(); }
};

bool versionQuerySent(const VirtualQ480Hid& device)
{
    for (const auto& r : device.receivedReports())
        if (r == VirtualQ480Hid::Report { 1, 0, 0 })
            return true;
    return false;
}

struct Rig
{
    PrivateConfig config;
    VirtualQ480Hid device;
    HidVirtual::ScopedAttachment attachment { device };
    std::unique_ptr<juce::DocumentWindow> window;
    MainComponent* panel = nullptr;
    std::unique_ptr<MainComponent> headless;

    Rig()
    {
        VirtualAudio::reset();
        VirtualAudio::add({ {}, "Veltrix Q480", "Maravell", true, false, 48000 });
        VirtualAudio::add({ {}, "Veltrix Q480", "Maravell", false, true, 48000 });
        headless = std::make_unique<MainComponent>(true);
        panel = headless.get();
        if (juce::Desktop::getInstance().getDisplays().displays.size() > 0)
        {
            window = std::make_unique<juce::DocumentWindow>("bench", juce::Colours::black, 0);
            window->setContentNonOwned(panel, true);
            window->setVisible(true);
        }
    }
    ~Rig()
    {
        if (window)
            window->clearContentComponent();
        window.reset();
        headless.reset();
        VirtualAudio::reset();
    }
};

void ArrivalLatency(benchmark::State& state)
{
    Rig rig;
    if (!pumpUntil([&] { return versionQuerySent(rig.device); }))
    {
        state.SkipWithError("the first arrival never finished");
        return;
    }
    for (auto _ : state)
    {
        rig.device.unplug();
        pumpUntil([&] { return !rig.panel->isEnabled(); });
        rig.device.clearReceivedReports();
        const auto start = Clock::now();
        rig.device.replug();
        if (!pumpUntil([&] { return versionQuerySent(rig.device); }))
        {
            state.SkipWithError("arrival never finished");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(ArrivalLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void IdleCpu(benchmark::State& state)
{
    Rig rig;
    if (!pumpUntil([&] { return versionQuerySent(rig.device); }))
    {
        state.SkipWithError("arrival never finished");
        return;
    }
    // Let the arrival's refreshes and the firmware check pass.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(3500);

    std::atomic<bool> stop { false };
    std::thread meters([&] {
        int level = 0;
        auto next = Clock::now();
        while (!stop && state.range(0) != 0)
        {
            level = (level + 1) % 16;
            rig.device.feedLevels(level, 15 - level, level, 15 - level);
            next += std::chrono::milliseconds(50);
            std::this_thread::sleep_until(next);
        }
    });
    double percent = 0;
    for (auto _ : state)
    {
        const double cpu0 = cpuSeconds();
        const auto wall0 = Clock::now();
        while (Clock::now() - wall0 < std::chrono::seconds(5))
            juce::dispatchNextMessageOnSystemQueue(false);
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        percent = 100.0 * (cpuSeconds() - cpu0) / wall;
        state.SetIterationTime(wall);
    }
    stop = true;
    meters.join();
    state.counters["cpu_percent_of_one_core"] = percent;
    state.counters["painted"] = rig.window ? 1 : 0;
}
// Argument: 1 with the meters streaming, 0 with the device silent.
BENCHMARK(IdleCpu)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
} // namespace

void q480InstallXErrorGuard(); // tests/support: a bare Xvfb's BadAtom must not end the run

int main(int argc, char** argv)
{
    q480InstallXErrorGuard();
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
