// The panel's cost per size change: resized() (choose, scale and cut the
// pictures, lay out the controls) plus one full paint of the panel and its
// children, headless. Target: at most 8 ms median at the sizes the window
// opens with (610 x 508) and at its largest (770 x 641).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include "MainComponent.h"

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

int main(int argc, char** argv)
{
    // The panel opens its settings store: keep it away from the user's.
    const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getNonexistentChildFile("q480-bench-home", "", false);
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);

    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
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
