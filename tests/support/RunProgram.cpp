// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunProgram.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs helper programs as child processes: builds their environment, spawns them, gathers their
// output through a pipe and turns their end into an exit status. The ChildProgram constructor
// translates a ProgramLaunch into spawn actions and attributes. After that, poll() watches without
// reaping and collect() reaps; running(), wait(), stop() and the destructor are built on these
// two. The order matters, because the process id may be signalled only until collect() has run.
// runProgram() wraps one such object for a single bounded run.
extern char** environ;

namespace q480test
{
namespace
{
// Without a process descriptor to wait on (an old kernel), how often the
// program is looked at.
constexpr int lookIntervalMs = 5;

std::string nameOf(const std::string& entry)
{
    // Without a '=' find() gives npos, so the whole entry counts as the name.
    return entry.substr(0, entry.find('='));
}

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cap keeps a long limit within int, as poll() takes its timeout. Less than a whole
    // millisecond left counts as 0.
    return left.count() <= 0 ? 0 : int(std::min<long long>(left.count(), 1 << 30));
}
} // namespace

Environment::Environment()
{
    for (char** e = environ; *e != nullptr; ++e)
        setAll({ *e });
}

Environment Environment::empty()
{
    return Environment(Empty {});
}

Environment& Environment::set(const std::string& name, const std::string& value)
{
    const std::string entry = name + "=" + value;
    for (auto& e : list)
        if (nameOf(e) == name)
        {
            e = entry;
            return *this;
        }
    list.push_back(entry);
    return *this;
}

Environment& Environment::unset(const std::string& name)
{
    list.erase(std::remove_if(list.begin(), list.end(), [&](const std::string& e) { return nameOf(e) == name; }),
               list.end());
    return *this;
}

Environment& Environment::setAll(const std::vector<std::string>& entries)
{
    for (auto& e : entries)
    {
        // Split at the first '=', so "A=b=c" sets A to "b=c". Entries without one are skipped.
        const auto equals = e.find('=');
        if (equals != std::string::npos)
            set(e.substr(0, equals), e.substr(equals + 1));
    }
    return *this;
}

ChildProgram::ChildProgram(ProgramLaunch launch)
{
    // Returning early leaves pid at -1, which is what started() reports as false.
    if (launch.argv.empty())
        return;
    // Both outputs share one pipe when both are captured, so their text arrives mixed in the order
    // written.
    const bool capture = launch.out.kind == Output::Kind::captured || launch.err.kind == Output::Kind::captured;
    int fds[2] = { -1, -1 };
    if (capture && ::pipe2(fds, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (launch.in.kind == Output::Kind::null)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto route = [&](const Output& o, int target) {
        switch (o.kind)
        {
            case Output::Kind::inherit:
                break;
            case Output::Kind::null:
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
                break;
            case Output::Kind::file:
                posix_spawn_file_actions_addopen(&actions, target, o.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                break;
            case Output::Kind::captured:
                posix_spawn_file_actions_adddup2(&actions, fds[1], target);
                break;
            case Output::Kind::asStdout:
                posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, target);
                break;
        }
    };
    // The child performs these actions in the order added. Standard output must be routed first,
    // since asStdout copies whatever descriptor 1 is by then.
    route(launch.out, STDOUT_FILENO);
    route(launch.err, STDERR_FILENO);
    // A descriptor put on its own number loses its close-on-exec flag.
    for (int fd : launch.passedDescriptors)
        posix_spawn_file_actions_adddup2(&actions, fd, fd);
    // Added after the opens, so a relative output path is resolved in this process's directory,
    // not the new one.
    if (!launch.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, launch.workingDirectory.c_str());

    // Its own process group, no signal of ours blocked, and SIGPIPE as a
    // program expects it (a test may ignore it for itself).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group numbered like the child's own pid, which lets collect() and stop()
    // address it as -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    // These hold pointers into the strings of launch.argv and env, which must stay unchanged until
    // the spawn returns.
    std::vector<char*> argv, envp;
    for (auto& a : launch.argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = launch.environment.entries();
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string& file = launch.executable.empty() ? launch.argv[0] : launch.executable;
    pid_t child = -1;
    const int failed = file.find('/') == std::string::npos
                           ? ::posix_spawnp(&child, file.c_str(), &actions, &attributes, argv.data(), envp.data())
                           : ::posix_spawn(&child, file.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to go, or read() would never report the end of the output.
    if (fds[1] >= 0)
        ::close(fds[1]);
    if (failed != 0)
    {
        if (fds[0] >= 0)
            ::close(fds[0]);
        return;
    }
    pid = child;
    outFd = fds[0];
    // Lets drainInto() return once the pipe is empty. Only the read end is affected; the program's
    // own writes still block on a full pipe.
    if (outFd >= 0)
        ::fcntl(outFd, F_SETFL, O_NONBLOCK);
    pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
}

ChildProgram::~ChildProgram()
{
    collect(true);
    // Still open here if something the program left behind holds the write end.
    if (outFd >= 0)
        ::close(outFd);
}

// Reads what the program has written so far, without waiting.
static void drainInto(int& fd, juce::MemoryOutputStream& out)
{
    char block[4096];
    while (fd >= 0)
    {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n > 0)
            out.write(block, size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
        {
            // Zero means that no writer is left; EAGAIN means empty for now, so the descriptor is
            // kept for the next call.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            {
                ::close(fd);
                fd = -1;
            }
            return;
        }
    }
}

// True once the program has ended (it is left uncollected: its number stays
// its own until collect()).
bool ChildProgram::poll(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        drainInto(outFd, captured);
        siginfo_t info {};
        // WNOWAIT leaves the program to be reaped by collect(). While it still runs, WNOHANG
        // returns 0 and si_pid stays 0 from the initialiser.
        const int r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((r == 0 && info.si_pid == pid) || (r < 0 && errno == ECHILD))
        {
            // Catches what was written between the read above and the program's end.
            drainInto(outFd, captured);
            return true;
        }
        // Checked after the look, so a timeout of 0 still looks once.
        const int left = remainingMs(deadline);
        if (left == 0)
            return false;
        // Output wakes the wait too, so a program that fills the pipe is not left stuck. poll()
        // skips entries whose descriptor is -1.
        pollfd fds[2] = { { pidFd, POLLIN, 0 }, { outFd, POLLIN, 0 } };
        const int wait = pidFd >= 0 ? left : std::min(left, lookIntervalMs);
        (void) ::poll(fds, 2, wait);
    }
}

void ChildProgram::collect(bool killGroup)
{
    // Makes repeated calls harmless, such as the destructor's after stop().
    if (pid <= 0 || collected)
        return;
    // Still uncollected, so the group's number is still this program's. The
    // program itself too, should it have left its group.
    if (killGroup)
    {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    int raw = 0;
    pid_t r;
    // This blocks until the program ends, so callers pass killGroup or have seen poll() return
    // true.
    while ((r = ::waitpid(pid, &raw, 0)) < 0 && errno == EINTR)
    {
    }
    collected = true;
    if (r == pid)
    {
        exitedByItself = WIFEXITED(raw);
        // An exit code of 3 gives 3; an end by SIGKILL (9) gives 137.
        exitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    if (pidFd >= 0)
        ::close(pidFd);
    pidFd = -1;
    drainInto(outFd, captured);
}

// A program that ended by itself is collected with what it left running:
// what it leaves behind is for the test to see.
bool ChildProgram::running()
{
    if (pid <= 0 || collected)
        return false;
    if (poll(0))
        collect(false);
    return !collected;
}

int ChildProgram::wait(std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return -1;
    // Running out of time changes nothing, so wait() can be called again.
    if (!collected && poll(int(limit.count())))
        collect(false);
    return collected ? exitStatus : -1;
}

bool ChildProgram::signal(int number)
{
    return pid > 0 && !collected && ::kill(pid, number) == 0;
}

int ChildProgram::stop(int number, std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return -1;
    // Once collected, nothing is sent and the remembered status is returned. Otherwise the group
    // gets SIGKILL at the end even if the program left in time, which also ends its stragglers.
    if (!collected)
    {
        ::kill(-pid, number);
        poll(int(limit.count()));
        collect(true);
    }
    return exitStatus;
}

ProgramRun runProgram(ProgramLaunch launch, std::chrono::milliseconds limit)
{
    ProgramRun run;
    ChildProgram program(std::move(launch));
    if (!program.started())
        return run;
    const int status = program.wait(limit);
    if (status < 0)
        program.stop(SIGKILL, std::chrono::milliseconds(0));
    // A program ended by a signal has a status such as 137, yet counts as unfinished, so exitCode
    // becomes -1. Its output so far is kept either way.
    run.finished = status >= 0 && program.exitedNormally();
    run.exitCode = run.finished ? status : -1;
    run.output = program.output();
    return run;
}

ProgramRun runProgram(const juce::StringArray& args, bool withStdErr, std::chrono::milliseconds limit)
{
    ProgramLaunch launch;
    for (auto& a : args)
        launch.argv.push_back(a.toStdString());
    launch.out = Output::captured();
    launch.err = withStdErr ? Output::asStdout() : Output::null();
    return runProgram(std::move(launch), limit);
}
} // namespace q480test
