// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a helper program from a test (q480ctl, xdotool, dfu-util, ...) and
// returns what it wrote, within a time limit.
//
// posix_spawn, not fork: the system tests run threaded under the umockdev
// preload, whose wrappers of open() and close() take locks of their own. A
// forked child that calls them before its exec (juce::ChildProcess opens
// /dev/null there) blocks for good when another thread held such a lock at
// the fork, and the test then waits for ever for the child's output. glibc's
// posix_spawn child makes only its own internal system calls before the exec.
#include <juce_core/juce_core.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct ProgramRun
{
    juce::String output;   // standard output, and standard error when asked for
    int exitCode = -1;     // -1 when it did not start, was killed or ran out of time
    bool finished = false; // ended by itself within the time limit
};

// `args[0]` is searched in PATH. Without `withStdErr` the program's standard
// error goes to /dev/null. A program still running after `limit` is killed.
inline ProgramRun runProgram(const juce::StringArray& args, bool withStdErr = true,
                             std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    ProgramRun run;
    int fds[2];
    if (args.isEmpty() || ::pipe2(fds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (withStdErr)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> strings;
    for (const auto& a : args)
        strings.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0)
    {
        ::close(fds[0]);
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    juce::MemoryOutputStream out;
    bool timedOut = false;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            timedOut = true;
            break;
        }
        pollfd p { fds[0], POLLIN, 0 };
        const int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue; // the deadline is checked above
        char block[4096];
        const ssize_t n = ::read(fds[0], block, sizeof block);
        if (n > 0)
            out.write(block, size_t(n));
        else if (n == 0 || errno != EINTR)
            break; // end of file: the program has closed its output
    }
    ::close(fds[0]);

    // After the end of file the program is normally gone; give it what is
    // left of the limit to be collected.
    int status = 0;
    pid_t r = 0;
    while (!timedOut && (r = ::waitpid(pid, &status, WNOHANG)) == 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            timedOut = true;
        else
            ::usleep(1000);
    }
    if (r < 0)
        return run; // collected elsewhere: nothing to tell
    if (timedOut)
    {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    else if (WIFEXITED(status))
    {
        run.exitCode = WEXITSTATUS(status);
        run.finished = true;
    }
    run.output = out.toString();
    return run;
}
