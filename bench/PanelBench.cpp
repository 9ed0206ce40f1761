// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's cost per size change: resized() (choose, scale and cut the
// pictures, lay out the controls) plus one full paint of the panel and its
// children, headless. Target: at most 8 ms median at the sizes the window
// opens with (610 x 508) and at its largest (770 x 641).
//
// `bench_panel --sweep` instead walks every width a drag of the window's
// corner passes through, 560 to 770 and back (height by the panel's ratio),
// and prints the median and 95th percentile of one resize + paint over all
// steps, then each width's median. Targets: median <= 4 ms, p95 <= 8 ms.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>
#include "MainComponent.h"
#include "platform/Memory.h"

namespace
{
void resizeAndPaint(benchmark::State& state)
{
    const int width = (int) state.range(0), height = (int) state.range(1);
    MainComponent panel(false);
    panel.setSize(width, height);
    juce::Image canvas(juce::Image::ARGB, width, height, true);
    for (auto _ : state)
    {
        panel.resized();
        juce::Graphics g(canvas);
        panel.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(canvas.getPixelAt(width / 2, height / 2));
    }
}

// The panel's share of the program's start-up: construction (decoding and
// cutting the large pictures), the window's first size 610 x 508 (the medium
// ones) and the first paint. The decoded pictures are dropped between runs,
// as at a real start.
void constructAndShow(benchmark::State& state)
{
    for (auto _ : state)
    {
        {
            MainComponent panel(false);
            panel.setSize(610, 508);
            juce::Image canvas(juce::Image::ARGB, 610, 508, true);
            juce::Graphics g(canvas);
            panel.paintEntireComponent(g, false);
            benchmark::DoNotOptimize(canvas.getPixelAt(305, 254));
        }
        juce::ImageCache::releaseUnusedImages();
    }
}
} // namespace

BENCHMARK(constructAndShow)->Unit(benchmark::kMillisecond);

// The two sizes the window uses most, where a picture set fits exactly, and
// one in between, where all four pictures are rescaled.
BENCHMARK(resizeAndPaint)->Args({ 770, 641 })->Args({ 610, 508 })->Args({ 700, 583 })->Unit(benchmark::kMillisecond);

namespace
{
int heightForWidth(int width)
{
    return (int) std::lround(width * 641.0 / 770.0);
}

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e3 + (double) t.tv_nsec / 1e6;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, (size_t) std::floor(p * (double) (v.size() - 1) + 0.5))];
}

// One panel, dragged through every width `rounds` times up and down. Each
// step is setSize (which runs resized) plus a full paint at the new size.
void sweep(int rounds)
{
    using Clock = std::chrono::steady_clock;
    MainComponent panel(false);
    panel.setSize(610, 508);
    std::vector<double> all, allCpu;
    std::map<int, std::vector<double>> byWidth;
    std::vector<int> widths;
    for (int w = 560; w <= 770; ++w)
        widths.push_back(w);
    for (int r = 0; r < rounds; ++r)
    {
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int w : widths)
            {
                const int h = heightForWidth(w);
                const double c0 = threadCpuMs();
                const auto t0 = Clock::now();
                panel.setSize(w, h);
                juce::Image canvas(juce::Image::ARGB, w, h, true);
                {
                    juce::Graphics g(canvas);
                    panel.paintEntireComponent(g, false);
                }
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                const double cpu = threadCpuMs() - c0;
                benchmark::DoNotOptimize(canvas.getPixelAt(w / 2, h / 2));
                all.push_back(ms);
                allCpu.push_back(cpu);
                byWidth[w].push_back(cpu);
            }
            std::reverse(widths.begin(), widths.end());
        }
    }
    std::printf("resize + paint, every width 560..770 (height by 770:641), %d drags up and down "
                "(targets: median 4 ms, p95 8 ms)\n",
                rounds);
    std::printf("  wall: median %.2f ms, p95 %.2f ms, max %.2f ms\n", percentile(all, 0.5), percentile(all, 0.95),
                percentile(all, 1.0));
    std::printf("  CPU:  median %.2f ms, p95 %.2f ms, max %.2f ms (the thread's own time: what load does not inflate)\n",
                percentile(allCpu, 0.5), percentile(allCpu, 0.95), percentile(allCpu, 1.0));
    std::printf("CPU median per width (ms):");
    int column = 0;
    for (const auto& [w, v] : byWidth)
        std::printf("%s%d:%.2f", column++ % 10 == 0 ? "\n  " : "  ", w, percentile(v, 0.5));
    std::printf("\n");
}
} // namespace

void q480InstallXErrorGuard(); // tests/support

int main(int argc, char** argv)
{
    // The panel opens its settings store: keep it away from the user's.
    const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getNonexistentChildFile("q480-bench-home", "", false);
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    // Everything is painted into images. With a display, the panel's dialogs
    // would become X windows, and JUCE outside a JUCEApplication leaves X
    // errors to Xlib's default handler, which ends the process (a bare X
    // server without a window manager lacks atoms JUCE sets on its windows).
    // JUCE opens ":0" when DISPLAY is unset: a name no X server answers to
    // keeps it display-less; X errors are ignored should one be opened all the same.
    setenv("DISPLAY", ":no-display", 1);
    q480InstallXErrorGuard();
    q480::platform::keepLargeBlocksForReuse(); // as the program does

    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        if (argc >= 2 && std::strcmp(argv[1], "--sweep") == 0)
        {
            sweep(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 5);
            home.deleteRecursively();
            return 0;
        }
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            status = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    home.deleteRecursively();
    return status;
}
