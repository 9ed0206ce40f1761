// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Per-thread CPU time and context switches of a process, from /proc: what
// the benchmarks report as a process's or a thread's cost.
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

struct ThreadSample
{
    std::string name;
    long long voluntary = 0, involuntary = 0; // context switches
    long long runNs = 0;                      // schedstat: time on a CPU
    long long cpuTicks = 0;                   // utime + stime, clock ticks
};

inline ThreadSample sampleThread(const std::string& dir)
{
    ThreadSample s;
    {
        std::ifstream comm(dir + "/comm");
        std::getline(comm, s.name);
    }
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);)
    {
        const auto value = [&] { return std::atoll(line.substr(line.find(':') + 1).c_str()); };
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            s.voluntary = value();
        else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            s.involuntary = value();
    }
    std::ifstream(dir + "/schedstat") >> s.runNs;
    // stat: "pid (comm) state ..." - the name may hold spaces; count from ')'.
    std::string stat;
    std::getline(std::ifstream(dir + "/stat"), stat);
    const auto close = stat.rfind(')');
    if (close != std::string::npos)
    {
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) // fields 14 and 15
        {
            if (i == 14) utime = std::atoll(field.c_str());
            if (i == 15) stime = std::atoll(field.c_str());
        }
        s.cpuTicks = utime + stime;
    }
    return s;
}

// tid -> sample, for every thread of `pid` now.
inline std::map<int, ThreadSample> sampleThreads(pid_t pid)
{
    std::map<int, ThreadSample> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(base.c_str());
    if (d == nullptr)
        return out;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            out[std::atoi(e->d_name)] = sampleThread(base + "/" + e->d_name);
    ::closedir(d);
    return out;
}

// What one thread (or a sum of threads) cost between two samples, per second
// of wall time. CPU in percent of one core, from schedstat and, coarser (clock
// ticks), from utime + stime.
struct Cost
{
    double cpuPercent = 0, cpuTicksPercent = 0;
    double voluntary = 0, involuntary = 0; // per second
    double wakeups() const { return voluntary + involuntary; }

    void add(const ThreadSample& after, const ThreadSample* before, double wallSeconds)
    {
        const auto d = [&](long long ThreadSample::*f) { return double(after.*f - (before != nullptr ? before->*f : 0)); };
        cpuPercent += d(&ThreadSample::runNs) / 1e9 / wallSeconds * 100.0;
        cpuTicksPercent += d(&ThreadSample::cpuTicks) / double(::sysconf(_SC_CLK_TCK)) / wallSeconds * 100.0;
        voluntary += d(&ThreadSample::voluntary) / wallSeconds;
        involuntary += d(&ThreadSample::involuntary) / wallSeconds;
    }
};
