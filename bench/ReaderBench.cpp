// SPDX-License-Identifier: GPL-3.0-or-later
// What the HID reader thread costs while the device streams its meters: the
// real MyHIDThread over the shipped `linux` HID backend (libudev, poll() and
// read() on the hidraw node), 20 level reports a second, for N seconds; the
// reader thread's CPU and its voluntary and involuntary context switches.
//
// Two nodes, both found through udev under umockdev:
//  - "umockdev node": the virtual Q480's hidraw node. umockdev emulates each
//    read() on it over a socket to its handler thread (several switches per
//    read) - the arrangement of the demo and of bench_panel_process.
//  - "plain node": the same device records, but the node is a bare PTY the
//    benchmark writes the reports into, so poll() and read() are single
//    system calls as on a kernel hidraw node. This is the reader's own cost.
//
// Usage: bench_reader_hidraw [--seconds N]. Restarts itself under the
// umockdev preload.
#include "HidTransport.h"
#include "MyHIDThread.h"
#include "ThreadStats.h"
#include "hidUmockdevQ480.h"

#include <umockdev.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <termios.h>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace
{
class NoOwner : public HidReaderOwner
{
public:
    int getFlashSuppressCount() const override { return 0; }
    void setOutputFlashCount(int) override {}
    void startOwnerTimer(int, int) override {}
};

std::string takeString(gchar* s)
{
    std::string r = s != nullptr ? s : "";
    g_free(s);
    return r;
}

// The Q480's HID device records with a bare PTY as its hidraw node.
class PlainNode
{
public:
    explicit PlainNode(UMockdevTestbed* tb) : testbed(tb)
    {
        char hidId[64];
        std::snprintf(hidId, sizeof hidId, "0003:%08X:%08X", VirtualQ480Hid::vendorId, VirtualQ480Hid::productId);
        const std::string usb = takeString(umockdev_testbed_add_device(testbed, "usb", "1-9", nullptr, nullptr,
                                                                       "DEVTYPE", "usb_device", nullptr));
        const std::string iface = takeString(umockdev_testbed_add_device(testbed, "usb", "1-9:1.3", usb.c_str(), nullptr,
                                                                         "DEVTYPE", "usb_interface", nullptr));
        const std::string hid = takeString(umockdev_testbed_add_device(testbed, "hid", "0003:17C8:700B.0009", iface.c_str(),
                                                                       nullptr, "HID_ID", hidId, nullptr));
        const auto& descriptor = VirtualQ480Hid::reportDescriptor();
        umockdev_testbed_set_attribute_binary(testbed, hid.c_str(), "report_descriptor",
                                              const_cast<guint8*>(descriptor.data()), gint(descriptor.size()));
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr)
            return;
        const std::string slave = ptsname(master);
        // Raw, so that the reports' bytes pass unchanged.
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t {};
        if (fd < 0 || tcgetattr(fd, &t) != 0)
            return;
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        keepSlave = fd;
        const std::string dev = takeString(umockdev_testbed_get_root_dir(testbed)) + "/dev";
        ::mkdir(dev.c_str(), 0755);
        ok = ::symlink(slave.c_str(), (dev + "/hidraw9").c_str()) == 0
             && !takeString(umockdev_testbed_add_device(testbed, "hidraw", "hidraw9", hid.c_str(), nullptr, "DEVNAME",
                                                        "/dev/hidraw9", nullptr))
                     .empty();
    }
    ~PlainNode()
    {
        if (keepSlave >= 0) ::close(keepSlave);
        if (master >= 0) ::close(master);
    }

    bool ok = false;
    void inputReport(const uint8_t* data, size_t length) { (void) !::write(master, data, length); }

private:
    UMockdevTestbed* testbed;
    int master = -1, keepSlave = -1;
};

// The reader's thread ("QX48") of this process, or -1.
int readerTid()
{
    for (const auto& [tid, s] : sampleThreads(::getpid()))
        if (s.name == "QX48")
            return tid;
    return -1;
}

// Runs the reader against whatever `feed` writes, 20 level reports a second,
// and prints what its thread cost over `seconds`.
void measure(const char* label, const std::function<void(const uint8_t*, size_t)>& feed, double seconds)
{
    NoOwner owner;
    VELTRIX_MIXER mixer;
    MyHIDThread reader(&owner, &mixer);
    reader.startThread();
    int tid = -1;
    for (int i = 0; i < 200 && (tid = readerTid()) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::atomic<bool> stop { false };
    std::atomic<long> sent { 0 };
    std::thread feeder([&] {
        auto next = Clock::now();
        for (int n = 0; !stop; ++n)
        {
            const int l = n % 7;
            const uint8_t report[3] = { 33, uint8_t(l << 4 | (6 - l)), uint8_t(l << 4 | ((l + 3) % 7)) };
            feed(report, sizeof report);
            ++sent;
            next += std::chrono::milliseconds(50);
            std::this_thread::sleep_until(next);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the reader has opened the node
    const std::string dir = "/proc/self/task/" + std::to_string(tid);
    const ThreadSample before = sampleThread(dir);
    const long sentBefore = sent;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const ThreadSample after = sampleThread(dir);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double reports = double(sent - sentBefore) / wall;
    stop = true;
    feeder.join();

    Cost c;
    c.add(after, &before, wall);
    std::printf("  %-14s reader thread: CPU %5.3f %% (utime+stime %5.2f %%)  wake-ups %6.1f /s (voluntary %5.1f, "
                "involuntary %4.1f)  for %4.1f reports/s; level seen %d\n",
                label, c.cpuPercent, c.cpuTicksPercent, c.wakeups(), c.voluntary, c.involuntary, reports,
                mixer.levelIn1.load());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[++i]);
    // Testbeds live in TMPDIR, which GLib reads once: one folder, removed at the end.
    char tmpl[] = "/tmp/q480-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    setenv("TMPDIR", tmpl, 1);
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("bench_reader_hidraw: the reader (MyHIDThread) over hidraw, 20 level reports/s, %.0f s each; "
                "/proc/loadavg: %s\n",
                seconds, load.c_str());
    UMockdevTestbed* testbed = umockdev_testbed_new();
    if (!umockdev_in_mock_environment())
    {
        std::fprintf(stderr, "bench_reader_hidraw: needs the umockdev preload (umockdev-wrapper)\n");
        return 1;
    }
    {
        VirtualQ480Hid device;
        VirtualQ480HidUmockdev glue(testbed, device);
        if (glue.plug())
            measure(
                "umockdev node",
                [&](const uint8_t* r, size_t) { device.feedLevels(r[1] >> 4, r[1] & 15, r[2] >> 4, r[2] & 15); },
                seconds);
        else
            std::fprintf(stderr, "the virtual Q480 did not plug\n");
    }
    {
        PlainNode node(testbed);
        if (node.ok)
            measure(
                "plain node", [&](const uint8_t* r, size_t n) { node.inputReport(r, n); }, seconds);
        else
            std::fprintf(stderr, "the plain node could not be made\n");
    }
    rawhid_open(0x17C8, 0x7FFF, -1, -1); // frees the transport's list; matches nothing
    g_hid_manager.reset();
    g_object_unref(testbed);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return 0;
}
