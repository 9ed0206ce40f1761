// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-process figures of the real control panel, black-box, under the real
// Linux backends against the virtual Q480 behind umockdev (the demo's
// arrangement: testbed, private PipeWire, the panel with its own settings):
//
//  - plug to record sent: from the start of the USB device's arrival to the
//    last byte of the arrival sequence (the version query [1,0,0]) written to
//    the hidraw node, plugged into a panel that has finished starting (its
//    window exists). Target: at most 400 ms.
//  - start with the device plugged in: from starting the panel to the version
//    query. Not a target: the USB notice at registration comes before the HID
//    manager has delivered the device, so its 15 open attempts fail (1.5 s)
//    before the HID notice opens it, the path the panel is meant to take.
//  - background: the device connected, 20 level reports a second, the window
//    hidden: CPU of all the panel's threads in percent of one core (schedstat
//    run time; utime + stime beside it, in clock ticks, coarser), and wake-ups
//    (context switches of all its threads) per second, voluntary and
//    involuntary apart: the involuntary ones grow with the machine's load.
//    Targets: at most 0.3 % and 100/s.
//  - foreground: the same with the window shown (painting). Target: 1 %, and
//    the message thread's wake-ups at most 1.1x the meters' 20 ticks a second.
//  - foreground with no device: the window shown, the device unplugged.
//    Target: no meter ticks.
//  - report to pixels: from a volume report to the knob's first changed
//    pixels as the X server has them, the window shown, without and with
//    meter traffic. Targets: median one frame (16.7 ms), max two.
//
// Two hidraw nodes (--node umockdev|plain|both, both by default):
//  - "umockdev node": the virtual Q480's emulated node. umockdev carries each
//    read() and write() over a socket to the device model in this process:
//    about six context switches of the reader per report that a kernel
//    hidraw node does not cost.
//  - "plain node": the same device records, but the node is a bare PTY that
//    the device model writes its input reports into, one report per read(),
//    and reads the panel's output reports from (VirtualQ480HidUmockdev's
//    plain node): poll(), read() and write() are single system calls, as on
//    the kernel's node that users have.
//
// Usage: bench_panel_process [--seconds N] [--rounds N] [--hold N] [--node K] [panel-executable...]
// (--hold keeps the panel waiting N s before each measurement, in the
// background and in the foreground.)
// With several executables (for example one built from another revision) the
// rounds alternate between them, so that each figure is taken under the same
// machine load. Needs an X display (./q480 bench gives it one).
#include "DemoSession.h"
#include "ThreadStats.h"
#include "VirtualQ480Rig.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace
{
struct Figures
{
    Cost total;
    std::map<std::string, Cost> byThread;
};

Figures measure(pid_t pid, double seconds)
{
    const auto before = sampleThreads(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = sampleThreads(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    Figures f;
    for (const auto& [tid, a] : after)
    {
        const auto b = before.find(tid);
        const ThreadSample* was = b != before.end() ? &b->second : nullptr;
        f.total.add(a, was, wall);
        f.byThread[a.name].add(a, was, wall);
    }
    return f;
}

bool versionQueried(const VirtualQ480Hid& model)
{
    for (const auto& r : model.receivedReports())
        if (r == VirtualQ480Hid::Report { 1, 0, 0 })
            return true;
    return false;
}

// Milliseconds from doing `what` (false: failed) to the version query
// written to the device, or -1.
template <typename What>
double msToRecordSent(VirtualQ480Rig& rig, What what)
{
    rig.model().clearReceivedReports();
    const auto t0 = Clock::now();
    if (!what())
        return -1;
    while (!versionQueried(rig.model()))
    {
        if (Clock::now() - t0 > std::chrono::seconds(20))
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The window of `pid` named `name` (mapped or not), or None. The panel makes
// its main window right after it has registered for the device notices.
Window findWindow(Display* display, Window w, pid_t pid, const char* name)
{
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    Window found = None;
    // Not kept between connections: an X server that lost its last client
    // resets, and its atoms with it.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    if (XGetWindowProperty(display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data != nullptr && count == 1 && *reinterpret_cast<unsigned long*>(data) == (unsigned long) pid)
    {
        // JUCE writes WM_NAME as UTF8_STRING, which XFetchName does not return.
        unsigned char* title = nullptr;
        if (XGetWindowProperty(display, w, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format, &count, &after,
                               &title)
                == Success
            && title != nullptr && format == 8 && std::string(reinterpret_cast<char*>(title), count) == name)
            found = w;
        if (title != nullptr)
            XFree(title);
    }
    if (data != nullptr)
        XFree(data);
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (found == None && XQueryTree(display, w, &root, &parent, &children, &n) != 0)
        for (unsigned int i = 0; i < n && found == None; ++i)
            found = findWindow(display, children[i], pid, name);
    if (children != nullptr)
        XFree(children);
    return found;
}

// A window of another client can go between XQueryTree and the reads of its
// properties (BadWindow); Xlib's default handler would end the benchmark.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

bool waitForPanelWindow(pid_t pid)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XSetErrorHandler(ignoreXError);
    bool found = false;
    for (const auto t0 = Clock::now(); !found && Clock::now() - t0 < std::chrono::seconds(20);)
    {
        found = findWindow(display, DefaultRootWindow(display), pid, "Q480 Control Panel") != None;
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XCloseDisplay(display);
    return found;
}

// Report to pixels: from a volume report leaving the device to the first
// change of the knob's pixels in the panel's window (read back from the X
// server with XGetImage, every 2 ms), for `samples` reports. The knob's area
// only, so that moving meters do not count. Milliseconds; -1 for a report
// that did not show within a second.
std::vector<double> reportToPixels(VirtualQ480Hid& model, pid_t pid, int samples)
{
    std::vector<double> ms;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return ms;
    XSetErrorHandler(ignoreXError);
    const Window w = findWindow(display, DefaultRootWindow(display), pid, "Q480 Control Panel");
    XWindowAttributes a {};
    if (w == None || XGetWindowAttributes(display, w, &a) == 0 || a.map_state != IsViewable)
    {
        XCloseDisplay(display);
        return ms;
    }
    // The knob's place in the layout, in parts of the panel's size.
    const int x = int(0.56333 * a.width), y = int(0.612784 * a.height);
    const int width = int(0.295199 * a.width), height = int(0.353411 * a.height);
    auto grab = [&] {
        std::string pixels;
        if (XImage* img = XGetImage(display, w, x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
        {
            pixels.assign(img->data, size_t(img->bytes_per_line) * size_t(img->height));
            XDestroyImage(img);
        }
        return pixels;
    };
    for (int i = 0; i < samples; ++i)
    {
        // The refresh that follows a report runs five 40 ms ticks: let the
        // last one pass before taking the picture to compare with.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string before = grab();
        const auto t0 = Clock::now();
        model.turnKnob(i % 2 == 0 ? 3 : -3);
        double took = -1;
        while (Clock::now() - t0 < std::chrono::seconds(1))
        {
            if (grab() != before)
            {
                took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ms.push_back(took);
    }
    XCloseDisplay(display);
    return ms;
}

// The device's meters: 20 level reports a second, moving.
class LevelFeed
{
public:
    explicit LevelFeed(VirtualQ480Hid& m) : model(m), thread([this] { run(); }) {}
    ~LevelFeed()
    {
        stopFlag = true;
        thread.join();
    }

private:
    void run()
    {
        auto next = Clock::now();
        for (int n = 0; !stopFlag; ++n)
        {
            const int l = n % 7;
            model.feedLevels(l, 6 - l, l, (l + 3) % 7);
            next += std::chrono::milliseconds(50);
            std::this_thread::sleep_until(next);
        }
    }
    VirtualQ480Hid& model;
    std::atomic<bool> stopFlag { false };
    std::thread thread;
};

struct Run
{
    std::vector<double> plugMs;
    double startWithDeviceMs = -1;
    Figures background, foreground, foregroundNoDevice;
    std::vector<double> pixelsQuietMs, pixelsWithMetersMs;
};

constexpr int pixelSamples = 20;

double holdSeconds = 0;

// One rig for the whole run: GLib reads TMPDIR once, so a second testbed in
// the same process would go to the first one's (removed) folder. Each run
// gets its own session folders and starts with the device unplugged.
Run runOnce(VirtualQ480Rig& rig, const std::string& exe, bool plainNode, double seconds, int index)
{
    Run out;
    rig.unplug();
    rig.setPlainHidNode(plainNode);
    const std::string folder = rig.folder() + "/run" + std::to_string(index);
    ::mkdir(folder.c_str(), 0700);
    DemoSession session(folder, folder + "/config");
    session.startPipeWire();
    if (!session.startPanel(exe, false))
    {
        std::fprintf(stderr, "the panel did not start: %s\n", exe.c_str());
        return out;
    }
    if (!waitForPanelWindow(session.panelPid()))
        std::fprintf(stderr, "the panel's window did not appear\n");
    // Hot-plugs into the running panel: the first one, then two replugs.
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
        {
            rig.unplug();
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
        out.plugMs.push_back(msToRecordSent(rig, [&] { return rig.plug(); }));
    }
    {
        LevelFeed feed(rig.model());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (holdSeconds > 0)
        {
            // For a look from outside (strace, gdb, perf) at the waiting panel.
            std::printf("holding the panel (pid %d) in the background for %.0f s\n", int(session.panelPid()), holdSeconds);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
        }
        out.background = measure(session.panelPid(), seconds);
        session.bringPanelForward(exe);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (holdSeconds > 0)
        {
            std::printf("holding the panel (pid %d) in the foreground for %.0f s\n", int(session.panelPid()), holdSeconds);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
        }
        out.foreground = measure(session.panelPid(), seconds);
        out.pixelsWithMetersMs = reportToPixels(rig.model(), session.panelPid(), pixelSamples);
    }
    // The meters have stopped moving: reports to pixels without their traffic.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    out.pixelsQuietMs = reportToPixels(rig.model(), session.panelPid(), pixelSamples);
    // The window shown with no device: nothing should tick.
    rig.unplug();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    out.foregroundNoDevice = measure(session.panelPid(), seconds);
    rig.plug();
    // Started anew with the device still plugged in.
    session.stopPanel();
    out.startWithDeviceMs = msToRecordSent(rig, [&] { return session.startPanel(exe, false); });
    session.stop();
    return out;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Medians over the rounds of each figure of a cost.
struct CostMedians
{
    std::vector<double> cpu, ticks, voluntary, involuntary, wakeups;
    void add(const Cost& c)
    {
        cpu.push_back(c.cpuPercent);
        ticks.push_back(c.cpuTicksPercent);
        voluntary.push_back(c.voluntary);
        involuntary.push_back(c.involuntary);
        wakeups.push_back(c.wakeups());
    }
};

void printCost(const char* label, const CostMedians& c)
{
    std::printf("%s CPU %6.2f %% (utime+stime %5.2f %%)  wake-ups %6.0f /s (voluntary %4.0f, involuntary %4.0f)\n", label,
                median(c.cpu), median(c.ticks), median(c.wakeups), median(c.voluntary), median(c.involuntary));
}

void printPhase(const char* title, const std::vector<const Figures*>& rounds)
{
    CostMedians total;
    std::map<std::string, CostMedians> threads;
    for (const Figures* f : rounds)
    {
        total.add(f->total);
        for (const auto& [name, c] : f->byThread)
            threads[name].add(c);
    }
    std::printf("  %s\n", title);
    printCost("    whole process   ", total);
    for (const auto& [name, c] : threads)
    {
        char label[64];
        std::snprintf(label, sizeof label, "      %-16s", name.c_str());
        printCost(label, c);
    }
}

// min / median / max of samples, -1 (did not show) counted as the largest.
void printSpread(const char* label, std::vector<double> v, const char* target)
{
    for (double& x : v)
        if (x < 0)
            x = 1e9;
    if (v.empty())
    {
        std::printf("  %-28s no samples (window not found)\n", label);
        return;
    }
    std::sort(v.begin(), v.end());
    auto show = [](double x) { return x >= 1e9 ? -1.0 : x; };
    std::printf("  %-28s min %6.1f ms  median %6.1f ms  max %6.1f ms  (%zu reports; %s)\n", label, show(v.front()),
                show(v[v.size() / 2]), show(v.back()), v.size(), target);
}

void print(const std::string& label, const std::vector<Run>& runs)
{
    std::vector<double> plug, start, quiet, withMeters;
    std::vector<const Figures*> background, foreground, noDevice;
    for (const auto& r : runs)
    {
        plug.insert(plug.end(), r.plugMs.begin(), r.plugMs.end());
        start.push_back(r.startWithDeviceMs);
        background.push_back(&r.background);
        foreground.push_back(&r.foreground);
        noDevice.push_back(&r.foregroundNoDevice);
        quiet.insert(quiet.end(), r.pixelsQuietMs.begin(), r.pixelsQuietMs.end());
        withMeters.insert(withMeters.end(), r.pixelsWithMetersMs.begin(), r.pixelsWithMetersMs.end());
    }
    std::printf("%s\n", label.c_str());
    std::printf("  plug to record sent   median %7.0f ms   max %7.0f ms   (target 400 ms; %zu plugs)\n", median(plug),
                plug.empty() ? -1.0 : *std::max_element(plug.begin(), plug.end()), plug.size());
    std::printf("      each plug (ms, first = into the freshly started panel):");
    for (double ms : plug)
        std::printf(" %.0f", ms);
    std::printf("\n");
    std::printf("  started with the device plugged in, to record sent: median %.0f ms (not a target: 1.5 s of it are\n"
                "      the open attempts that fail before the HID notice has delivered the device)\n",
                median(start));
    printPhase("background, window hidden (targets: CPU 0.3 % of one core, 100 wake-ups/s), medians over the rounds:",
               background);
    printPhase("foreground, window shown and painting (target: CPU 1 % of one core; message thread at most 1.1x\n"
               "  the meters' 20 ticks a second):",
               foreground);
    printPhase("foreground, window shown, no device (target: no meter ticks):", noDevice);
    printSpread("report to pixels, quiet", quiet, "targets: median 16.7 ms, max 33.3 ms");
    printSpread("report to pixels, meters", withMeters, "targets: median 16.7 ms, max 33.3 ms");
}
} // namespace

int main(int argc, char** argv)
{
    if (!VirtualQ480Rig::ensureUmockdevPreload(argv))
        return 1;
    if (std::getenv("DISPLAY") == nullptr)
    {
        std::fprintf(stderr, "bench_panel_process: needs an X display (run it under xvfb-run)\n");
        return 0;
    }
    double seconds = 10;
    int rounds = 3;
    std::vector<std::string> exes;
    std::vector<bool> nodes { false, true }; // plain?
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--node" && i + 1 < argc)
        {
            const std::string k = argv[++i];
            nodes = k == "plain" ? std::vector<bool> { true } : k == "umockdev" ? std::vector<bool> { false }
                                                                                : nodes;
        }
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--hold" && i + 1 < argc)
            holdSeconds = std::atof(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            exes.push_back(a);
    }
    if (exes.empty())
        exes.push_back(Q480_PANEL_EXECUTABLE);

    std::string load;
    {
        std::ifstream loadavg("/proc/loadavg");
        std::getline(loadavg, load);
    }
    std::printf("bench_panel_process: %d rounds, %.0f s per figure; /proc/loadavg at start: %s\n", rounds, seconds,
                load.c_str());
    std::fflush(stdout);

    // results[executable][node]
    std::vector<std::vector<std::vector<Run>>> results(exes.size(), std::vector<std::vector<Run>>(nodes.size()));
    VirtualQ480Rig rig(1, 3);
    int index = 0;
    for (int r = 0; r < rounds; ++r)
        for (size_t e = 0; e < exes.size(); ++e)
            for (size_t n = 0; n < nodes.size(); ++n)
                results[e][n].push_back(runOnce(rig, exes[e], nodes[n], seconds, index++));
    for (size_t n = 0; n < nodes.size(); ++n)
        for (size_t e = 0; e < exes.size(); ++e)
            print(exes[e] + (nodes[n] ? "  [plain node: as on a kernel hidraw node]" : "  [umockdev node: read emulation costs the reader ~6 switches a report]"),
                  results[e][n]);
    return 0;
}
