// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private X server for one test, and a window manager on it, both outside
// the umockdev testbed (without its preload).
#include "RunProgram.h"
#include "Waiting.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace q480test
{
// How long Xvfb takes at most to name its display, and a window manager to
// take the screen.
constexpr auto xServerStartLimit = std::chrono::seconds(30);
constexpr auto windowManagerStartLimit = std::chrono::seconds(30);

// Xvfb reports the display it took on a pipe (-displayfd), so that parallel
// tests never race for a number. DISPLAY points at it from then on.
class XServer
{
public:
    explicit XServer(const std::string& screen = "1280x1024x24")
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        ProgramLaunch launch;
        launch.argv = { "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp" };
        launch.environment.withoutPreload();
        launch.passedDescriptors = { fds[1] };
        server = std::make_unique<ChildProgram>(std::move(launch));
        ::close(fds[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + xServerStartLimit;
        for (char c = 0; server->started() && c != '\n';)
        {
            pollfd p { fds[0], POLLIN, 0 };
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0 || ::read(fds[0], &c, 1) != 1)
                break; // out of time, or it ended without a display
            number += c;
        }
        ::close(fds[0]);
        number = juce::String(number).trim().toStdString();
        if (!number.empty() && juce::String(number).containsOnly("0123456789"))
        {
            pid = server->id();
            display = ":" + juce::String(number);
            ::setenv("DISPLAY", display.toRawUTF8(), 1);
        }
    }

    ~XServer()
    {
        if (server != nullptr)
            server->stop(SIGTERM);
    }

    pid_t pid = 0;        // 0 when Xvfb did not start or named no display
    juce::String display; // ":N", empty when Xvfb did not start

private:
    std::unique_ptr<ChildProgram> server;
};

// A window manager (openbox, or `argv` with what it needs in `environment`
// entries) on the display DISPLAY names, once it has taken the screen: it
// has set up its check window on the root. Null when it did not start or
// did not take the screen in time. Ended with SIGTERM to its process group
// (xfwm4 runs under dbus-run-session, and both go).
inline std::unique_ptr<ChildProgram> startWindowManager(std::vector<std::string> argv = { "openbox" },
                                                        const std::vector<std::string>& environment = {})
{
    ProgramLaunch launch;
    launch.argv = std::move(argv);
    launch.environment.withoutPreload().setAll(environment);
    auto manager = std::make_unique<ChildProgram>(std::move(launch));
    const bool running = manager->started() && eventually([&] {
                             return !manager->running()
                                    || runProgram({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }, false).output.contains("window id");
                         },
                                                          windowManagerStartLimit);
    if (!running || !manager->running())
        return nullptr;
    return manager;
}
// A private X server with a window manager, as on a desktop: frames,
// stacking, activation. The window manager goes first at the end, then the
// server.
struct Desktop
{
    std::unique_ptr<XServer> x;
    std::unique_ptr<ChildProgram> windowManager;

    // What did not come up; empty when both run.
    std::string start(std::vector<std::string> manager = { "openbox" }, const std::vector<std::string>& environment = {})
    {
        x = std::make_unique<XServer>();
        if (x->pid <= 0)
            return "Xvfb did not start";
        const std::string name = manager.empty() ? "" : manager[0];
        if (!(windowManager = startWindowManager(std::move(manager), environment)))
            return name + " did not take the screen";
        return {};
    }

    ~Desktop()
    {
        if (windowManager != nullptr)
            windowManager->stop(SIGTERM);
        windowManager.reset();
        x.reset();
    }
};
} // namespace q480test
