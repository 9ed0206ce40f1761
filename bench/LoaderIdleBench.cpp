// SPDX-License-Identifier: GPL-3.0-or-later
// bench_loader_idle: what the real loader costs while it waits for the click,
// black-box: its window shown on the X display it is given, a virtual Q480 at
// version 1.2 (an update is offered) on a umockdev testbed, nothing changing.
// Per round it samples every thread of the loader's process from /proc for
// --seconds: CPU in percent of one core (schedstat run time) and wake-ups
// (context switches of all its threads) per second, voluntary and
// involuntary apart (the involuntary ones grow with the machine's load).
// Targets: at most 0.1 % and 5 wake-ups a second.
//
// Usage: bench_loader_idle [--seconds N] [--rounds N] [--settle N] [loader-executable...]
// With several executables (one built from another revision, say) the rounds
// alternate between them, so that each figure is taken under the same load.
// --settle: seconds between the window's first scan and the measurement
// (the window's first paint and the repaints after it are over by then).
// Needs an X display (./q480 bench gives it one); does not touch its windows.
#include "RunProgram.h"
#include "ThreadStats.h"
#include "UsbBed.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// utime + stime of the whole process, in clock ticks: it includes threads
// that ended between the samples (a pass's short-lived library threads),
// which the per-thread figures miss.
long long processTicks(pid_t pid)
{
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::atoll(field.c_str());
    return ticks;
}

struct Round
{
    double processCpuPercent = 0; // from processTicks
    Cost total;
    std::map<std::string, Cost> byThread; // by thread name, summed
};

struct Options
{
    double seconds = 10;
    int rounds = 3;
    double settle = 4;
    std::vector<std::string> loaders;
};

// How long the loader may take to show its window and make its first scan.
constexpr auto kStartBound = std::chrono::seconds(30);

int countLines(const std::string& path, const char* text)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return 0;
    int n = 0;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr)
        n += std::strstr(line, text) != nullptr ? 1 : 0;
    std::fclose(f);
    return n;
}

std::unique_ptr<q480test::ChildProgram> startLoader(const std::string& loader, const std::string& folder,
                                                    const std::string& errPath)
{
    q480test::ProgramLaunch launch;
    launch.argv = { loader };
    // Its own instance lock, apart from any other loader of this user.
    launch.environment.set("TMPDIR", folder).set("XDG_RUNTIME_DIR", folder).set("XDG_CACHE_HOME", folder + "/cache");
    launch.out = q480test::Output::null();
    launch.err = q480test::Output::file(juce::File(errPath));
    return std::make_unique<q480test::ChildProgram>(std::move(launch));
}

bool measureOnce(const std::string& loader, const Options& o, Round& out)
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("q480-idle", "");
    folder.createDirectory();
    ::chmod(folder.getFullPathName().toRawUTF8(), 0700);
    const std::string dir = folder.getFullPathName().toStdString();
    setenv("TMPDIR", dir.c_str(), 1); // the testbed's folder
    bool ok = false;
    {
        q480dev::UsbBed bed;
        q480dev::VirtualQ480Usb::Options device;
        device.major = 1;
        device.minor = 2;
        bed.plug(std::make_shared<q480dev::VirtualQ480Usb>(device));
        const std::string err = dir + "/loader.err";
        const auto program = startLoader(loader, dir, err);
        if (program->started())
        {
            const pid_t pid = program->id();
            // The device has been seen (the first scan), then the window settles.
            const auto end = std::chrono::steady_clock::now() + kStartBound;
            bool ended = false;
            while (countLines(err, "Discover current connected USB devices...") < 1 && std::chrono::steady_clock::now() < end
                   && !(ended = !program->running()))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (ended)
                std::fprintf(stderr, "%s ended, status %d\n", loader.c_str(), program->status());
            if (countLines(err, "Discover current connected USB devices...") >= 1)
            {
                std::this_thread::sleep_for(std::chrono::duration<double>(o.settle));
                const auto before = sampleThreads(pid);
                const long long ticksBefore = processTicks(pid);
                const auto t0 = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
                const auto after = sampleThreads(pid);
                const long long ticksAfter = processTicks(pid);
                const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                out.processCpuPercent = double(ticksAfter - ticksBefore) / double(::sysconf(_SC_CLK_TCK)) / wall * 100.0;
                for (const auto& [tid, a] : after)
                {
                    const auto b = before.find(tid);
                    const ThreadSample* was = b != before.end() ? &b->second : nullptr;
                    out.total.add(a, was, wall);
                    out.byThread[a.name].add(a, was, wall);
                }
                ok = !after.empty();
            }
            else
                std::fprintf(stderr, "%s: no scans within the bound:\n%s\n", loader.c_str(), juce::File(err).loadFileAsString().toRawUTF8());
            program->stop(SIGTERM);
        }
    }
    folder.deleteRecursively();
    return ok;
}

void printSpread(const char* what, std::vector<double> v, const char* unit)
{
    std::sort(v.begin(), v.end());
    std::printf("    %-22s min %7.3f  median %7.3f  max %7.3f %s\n", what, v.front(), v[v.size() / 2], v.back(), unit);
}
} // namespace

int main(int argc, char** argv)
{
    if (!q480dev::UsbBed::preloadActive())
    {
        setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
        execv("/proc/self/exe", argv);
        std::perror("bench_loader_idle");
        return 2;
    }
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            o.seconds = std::atof(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            o.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--settle" && i + 1 < argc)
            o.settle = std::atof(argv[++i]);
        else
            o.loaders.push_back(a);
    }
    if (o.loaders.empty())
        o.loaders.push_back(Q480_DFU_LOADER);
    if (std::getenv("DISPLAY") == nullptr)
    {
        std::fprintf(stderr, "bench_loader_idle needs an X display\n");
        return 2;
    }

    std::vector<std::vector<Round>> rounds(o.loaders.size());
    for (int r = 0; r < o.rounds; ++r)
        for (std::size_t l = 0; l < o.loaders.size(); ++l)
        {
            Round round;
            if (!measureOnce(o.loaders[l], o, round))
                return 1;
            rounds[l].push_back(round);
        }

    std::printf("Loader idle (device present at 1.2, waiting for the click), %d rounds of %.0f s:\n", o.rounds, o.seconds);
    for (std::size_t l = 0; l < o.loaders.size(); ++l)
    {
        std::printf("  %s\n", o.loaders[l].c_str());
        std::vector<double> cpu, wake, vol, all;
        for (const auto& r : rounds[l])
        {
            all.push_back(r.processCpuPercent);
            cpu.push_back(r.total.cpuPercent);
            wake.push_back(r.total.wakeups());
            vol.push_back(r.total.voluntary);
        }
        printSpread("CPU (target <= 0.1)", cpu, "% of a core");
        printSpread("CPU, ended threads too", all, "% (clock ticks: coarse)");
        printSpread("wake-ups (target <= 5)", wake, "/s");
        printSpread("of them voluntary", vol, "/s");
        // The threads of the last round, busiest first.
        std::vector<std::pair<std::string, Cost>> threads(rounds[l].back().byThread.begin(), rounds[l].back().byThread.end());
        std::sort(threads.begin(), threads.end(), [](auto& a, auto& b) { return a.second.wakeups() > b.second.wakeups(); });
        for (const auto& [name, c] : threads)
            std::printf("      thread %-16s %7.3f %%  %6.1f wake-ups/s\n", name.c_str(), c.cpuPercent, c.wakeups());
    }
    return 0;
}
