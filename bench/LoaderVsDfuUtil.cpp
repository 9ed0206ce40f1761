// SPDX-License-Identifier: GPL-3.0-or-later
// bench_loader_dfu: host time of the loader's download of the carried image,
// of a minimal DFU client and of Debian's dfu-util downloading the same image,
// to the same virtual Q480 in DFU mode on one umockdev testbed, side by side
// in one run. The minimal client makes only the requests a download needs
// (open, claim, 724 x DNLOAD + GETSTATUS, the closing DNLOAD + GETSTATUS:
// 1,450 control transfers) and is the floor the others are given as a ratio
// to (target for the loader: <= 1.2x). dfu-util also waits out the manifest
// state the virtual device reports (a fixed sleep of its own), so its figure
// is not a floor. Prints min/median/max of several rounds of each.
//
// Usage: bench_loader_dfu [rounds]
#include "LoaderBinaryData.h"
#include "UsbBed.h"
#include "dfuengine.h"
#include "DfuProtocol.h"
#include "UsbIdentity.h"

#include <libusb.h>

#include <juce_core/juce_core.h>

#include <memory>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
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

// The least a host can do to download the image: no bus scan, no checks but
// the transfer lengths, a poll timeout waited out only when the device asks.
bool minimalDownload(const uint8_t* image)
{
    namespace dfu = q480::dfu;
    if (libusb_init(nullptr) < 0)
        return false;
    bool ok = false;
    if (libusb_device_handle* h = libusb_open_device_with_vid_pid(nullptr, q480::usb::vendorId, q480::usb::dfuProductId))
    {
        if (libusb_claim_interface(h, 0) == 0)
        {
            uint8_t block[kDfuBlockBytes], status[dfu::statusBytes];
            ok = true;
            for (int n = 0; n <= kDfuBlockCount && ok; ++n)
            {
                const uint16_t length = n < kDfuBlockCount ? kDfuBlockBytes : 0; // the last one closes the download
                if (length > 0)
                    std::memcpy(block, image + kDfuBlockBytes * n, kDfuBlockBytes);
                ok = libusb_control_transfer(h, dfu::requestOut, dfu::DNLOAD, uint16_t(n < kDfuBlockCount ? n : 0), 0, length > 0 ? block : nullptr, length, 5000) == length
                     && libusb_control_transfer(h, dfu::requestIn, dfu::GETSTATUS, 0, 0, status, dfu::statusBytes, 5000) == dfu::statusBytes;
                if (const int poll = status[1] | status[2] << 8 | status[3] << 16; ok && poll > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(poll));
            }
            libusb_release_interface(h, 0);
        }
        libusb_close(h);
    }
    libusb_exit(nullptr);
    return ok;
}

struct Spread
{
    double min, median, max;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return { v.front(), v[v.size() / 2], v.back() };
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

    std::vector<double> ours, minimal, theirs;
    q480dev::VirtualQ480Usb::Options dfuMode;
    dfuMode.startInDfuMode = true;
    // One of each per round, in turn, each on a fresh testbed with a fresh
    // device in DFU mode, so all see the same machine load and device.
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
            const bool ok = minimalDownload(reinterpret_cast<const uint8_t*>(KPXBIN::temp_binary_data_1));
            minimal.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            if (!ok || device->receivedImage().size() != std::size_t(kDfuImageBytes))
            {
                std::fprintf(stderr, "minimal client download failed\n");
                return 1;
            }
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
    const Spread floor = spread(minimal);
    std::printf("DFU download of %d bytes under umockdev, %d rounds (host wall time, min / median / max, median as a ratio to the minimal client):\n",
                kDfuImageBytes, runs);
    const auto line = [&](const char* name, const std::vector<double>& v, const char* target) {
        const Spread s = spread(v);
        std::printf("  %-16s %.3f / %.3f / %.3f s   %.2fx%s\n", name, s.min, s.median, s.max, s.median / floor.median, target);
    };
    line("minimal client", minimal, "");
    line("q480 loader", ours, " (target <= 1.20x)");
    line("dfu-util", theirs, "");
    return 0;
}
