// SPDX-License-Identifier: GPL-3.0-or-later
// Quit signals through a self-pipe watched by the framework's Linux event loop.
#include "platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace q480::platform
{

namespace
{
int quitPipe[2] = { -1, -1 };

void onQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = write(quitPipe[1], &byte, 1); // full pipe: one is pending anyway
    errno = saved;
}
} // namespace

void quitOnSignals(std::function<void()> onQuit)
{
    if (quitPipe[0] < 0 && pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    juce::LinuxEventLoop::registerFdCallback(quitPipe[0], [onQuit = std::move(onQuit)](int fd) {
        char buffer[64];
        bool signalled = false;
        while (read(fd, buffer, sizeof buffer) > 0)
            signalled = true;
        if (signalled && onQuit)
            onQuit();
    });

    struct sigaction action
    {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : { SIGTERM, SIGINT, SIGHUP })
        sigaction(number, &action, nullptr);
}

} // namespace q480::platform
