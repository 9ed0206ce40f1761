// SPDX-License-Identifier: GPL-3.0-or-later
// bench_loader_dfu: host time of the loader's download of the carried image
// versus Debian's dfu-util downloading the same image, to the same virtual
// Q480 in DFU mode on one umockdev testbed, side by side in one run.
// Prints the median of several runs of each and their ratio (target: <= 1.0).
#include "LoaderBinaryData.h"
#include "UsbBed.h"
#include "dfuengine.h"

#include <juce_core/juce_core.h>

#include <memory>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace
{
struct QuietHost : KpxDownloadHost
{
    bool stopRequested() override { return false; }
    void progress(double) override {}
    void status(const juce::String&) override {}
    void pause(int ms) override { juce::Thread::sleep(ms); }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    if (!q480dev::UsbBed::preloadActive())
    {
        setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
        execv("/proc/self/exe", argv);
        std::perror("bench_loader_dfu");
        return 2;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto tmp = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("q480-bench", "");
    tmp.createDirectory();
    setenv("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);
    const auto image = tmp.getChildFile("image.bin");
    image.replaceWithData(KPXBIN::temp_binary_data_1, std::size_t(kDfuImageBytes));

    std::vector<double> ours, theirs;
    q480dev::VirtualQ480Usb::Options dfuMode;
    dfuMode.startInDfuMode = true;
    // One of each per round, alternating, each on a fresh testbed with a fresh
    // device in DFU mode, so both see the same machine load and device.
    for (int i = 0; i < runs; ++i)
    {
        {
            auto bed = std::make_unique<q480dev::UsbBed>();
            auto device = std::make_shared<q480dev::VirtualQ480Usb>(dfuMode);
            bed->plug(device);
            QuietHost host;
            const auto t0 = std::chrono::steady_clock::now();
            const int r = kpx_dfu_download(reinterpret_cast<const uint8_t*>(KPXBIN::temp_binary_data_1), host);
            ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            if (r != 0)
            {
                std::fprintf(stderr, "loader download failed: %d\n", r);
                return 1;
            }
            bed->waitForArrivals(1, 2, std::chrono::seconds(10)); // back in run-time mode before the testbed goes
        }
        {
            auto bed = std::make_unique<q480dev::UsbBed>();
            auto device = std::make_shared<q480dev::VirtualQ480Usb>(dfuMode);
            bed->plug(device);
            const auto t0 = std::chrono::steady_clock::now();
            juce::ChildProcess p;
            p.start(juce::StringArray { "dfu-util", "-d", "17c8:700d", "-D", image.getFullPathName() }, 0);
            p.waitForProcessToFinish(120000);
            theirs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            if (p.getExitCode() != 0 || device->receivedImage().size() != std::size_t(kDfuImageBytes))
            {
                std::fprintf(stderr, "dfu-util download failed\n");
                return 1;
            }
        }
    }
    tmp.deleteRecursively();
    const double a = median(ours), b = median(theirs);
    std::printf("DFU download of %d bytes under umockdev, median of %d runs (host wall time):\n", kDfuImageBytes, runs);
    std::printf("  q480 loader  %.3f s\n  dfu-util     %.3f s\n  ratio        %.2fx (target <= 1.00x)\n", a, b, a / b);
    return 0;
}
