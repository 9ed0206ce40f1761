// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A daemon started by a test: forked with its own environment, told to stop
// with SIGTERM (SIGKILL if it does not go), and killed by the kernel should the
// test program die first.
#include "RunProgram.h"
#include "Waiting.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

class TestDaemon
{
public:
    /** argv[0] is the program's full path; env entries are "NAME=value" that
        take the place of ours. */
    TestDaemon(std::vector<std::string> argv, std::vector<std::string> env = {})
    {
        auto envStrings = q480test::Environment().setAll(env).entries();
        std::vector<char*> av, ev;
        for (auto& a : argv)
            av.push_back(a.data());
        av.push_back(nullptr);
        for (auto& e : envStrings)
            ev.push_back(e.data());
        ev.push_back(nullptr);

        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            execve(av[0], av.data(), ev.data());
            _exit(127);
        }
    }

    ~TestDaemon() { stop(); }

    /** Looks without collecting it: only stop() does, so that no signal ever
        goes to its number once another process may have it. */
    bool running() const
    {
        siginfo_t info {};
        return pid > 0 && waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    /** Sends the daemon a signal (SIGSTOP and SIGCONT freeze and thaw it). */
    bool signal(int number) const { return pid > 0 && kill(pid, number) == 0; }

    /** SIGTERM, then waits up to programStopLimit before SIGKILL. */
    void stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        pid_t collected = 0;
        eventually([&] { return (collected = waitpid(pid, nullptr, WNOHANG)) != 0; }, q480test::programStopLimit);
        if (collected == 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    /** Waits (up to 10 s) until the daemon accepts connections on its Unix
        socket. The socket's file alone is not enough: it exists from the
        daemon's bind(), and a client that connects before its listen() is
        refused. */
    static bool waitForSocket(const juce::File& f)
    {
        return eventually([&] { return accepts(f); }, std::chrono::seconds(10));
    }

    static bool accepts(const juce::File& f)
    {
        const auto path = f.getFullPathName().toStdString();
        sockaddr_un address {};
        if (path.size() >= sizeof address.sun_path)
            return false;
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

private:
    pid_t pid = -1;
};
