// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the demo's system tests: a private X server, polling, and what the
// virtual Q480 received from the panel.
#include "DemoSession.h"
#include "VirtualQ480Rig.h"
#include "Waiting.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstring>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace demotest
{
// The environment without the umockdev preload, for helpers that stay outside
// the testbed.
inline std::vector<char*> environmentWithoutPreload()
{
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

// A private X server for the panel's window; Xvfb reports its display on a
// pipe. DISPLAY points at it while it lives.
class XServer
{
public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = { "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        auto env = environmentWithoutPreload();
        if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), env.data()) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char buf[16] = {};
        ssize_t got = 0, n = 0;
        while (got < ssize_t(sizeof buf) - 1 && (n = read(fds[0], buf + got, sizeof buf - 1 - size_t(got))) > 0)
        {
            got += n;
            if (buf[got - 1] == '\n')
                break;
        }
        close(fds[0]);
        if (got > 0)
        {
            display = ":" + juce::String(buf).trim();
            setenv("DISPLAY", display.toRawUTF8(), 1);
        }
    }
    ~XServer()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = 0;
    juce::String display; // ":N", empty when Xvfb did not start
};

inline bool isVersionQuery(const VirtualQ480Hid::Report& r)
{
    return r == VirtualQ480Hid::Report { 1, 0, 0 };
}

inline bool hasVersionQuery(const std::vector<VirtualQ480Hid::Report>& reports)
{
    for (auto& r : reports)
        if (isVersionQuery(r))
            return true;
    return false;
}

// The codes sent up to and including the first version query. The panel asks
// again whenever its refresh count runs out before the answer came back, so
// what follows the first query depends on timing.
inline std::vector<int> codes(const std::vector<VirtualQ480Hid::Report>& reports)
{
    std::vector<int> c;
    for (auto& r : reports)
    {
        c.push_back(r.empty() ? -1 : r[0]);
        if (isVersionQuery(r))
            break;
    }
    return c;
}

// The record the panel sends on arrival, in order, before asking for the
// firmware version with [1,0,0].
inline const std::vector<int> arrivalCodes { 6, 7, 8, 9, 17, 15, 14, 10, 2, 3, 4, 11, 12, 13, 1 };

// The panel's saved Vol12, or -1 when there is none yet.
inline int savedVol12(const DemoSession& session)
{
    auto xml = juce::parseXML(juce::File(session.settingsFile()));
    if (xml == nullptr)
        return -1;
    for (auto* value : xml->getChildIterator())
        if (value->getStringAttribute("name") == "Vol12")
            return value->getIntAttribute("val", -1);
    return -1;
}
} // namespace demotest
