// SPDX-License-Identifier: GPL-3.0-or-later
// Child processes on Linux: posix_spawn of the program's own path, with the
// child's standard output and error on one non-blocking pipe that the caller
// drains.
#include "platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace q480::platform
{
namespace
{
// The pipe the panel reads the child's output from: large enough that a
// child writing a burst between two looks of its reader is not held up.
constexpr int pipeBytes = 1 << 20;

// Closes both ends of a pipe on every path out.
struct Pipe
{
    int fds[2] { -1, -1 };
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
};

struct SpawnActions
{
    posix_spawn_file_actions_t actions;
    bool ok = posix_spawn_file_actions_init(&actions) == 0;
    ~SpawnActions()
    {
        if (ok)
            posix_spawn_file_actions_destroy(&actions);
    }
};

// argv for posix_spawn: the program's path, then the arguments.
struct ArgumentVector
{
    ArgumentVector(const std::string& path, const juce::StringArray& arguments)
    {
        strings.push_back(path);
        for (auto& a : arguments)
            strings.push_back(a.toStdString());
        for (auto& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// Waits up to 30 ms for the child to end by itself, looking every 2 ms; a
// short helper is then collected before its output is read.
bool collectedWithinStartWindow(pid_t child)
{
    for (int waited = 0; waited < 30; waited += 2)
    {
        int status = 0;
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child || (r < 0 && errno != EINTR))
            return true;
        ::usleep(2000);
    }
    return false;
}
} // namespace

std::unique_ptr<DrainedChild> DrainedChild::start(const juce::File& program, const juce::StringArray& arguments)
{
    Pipe pipe;
    // Close-on-exec on both ends: the child gets the writing end only as its
    // standard output and error, and no other child of ours inherits either.
    // The reading end never blocks: the caller's thread stays free.
    if (::pipe2(pipe.fds, O_CLOEXEC) != 0 || ::fcntl(pipe.fds[0], F_SETFL, O_NONBLOCK) != 0)
        return nullptr;
    // Room for a burst of output between two looks (best effort; the
    // system's limit for unprivileged pipes applies).
    (void) ::fcntl(pipe.fds[0], F_SETPIPE_SZ, pipeBytes);

    SpawnActions spawn;
    if (!spawn.ok
        || posix_spawn_file_actions_adddup2(&spawn.actions, pipe.fds[1], STDOUT_FILENO) != 0
        || posix_spawn_file_actions_adddup2(&spawn.actions, pipe.fds[1], STDERR_FILENO) != 0
        // Nothing else of this process (device handles, the X connection,
        // the instance socket) reaches the child.
        || posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1) != 0)
        return nullptr;

    const auto path = program.getFullPathName().toStdString();
    ArgumentVector argv(path, arguments);

    pid_t child = -1;
    // posix_spawn (not posix_spawnp): the path is taken as it is, never searched.
    if (::posix_spawn(&child, path.c_str(), &spawn.actions, nullptr, argv.pointers.data(), environ) != 0)
        return nullptr;

    ::close(pipe.fds[1]);
    pipe.fds[1] = -1;
    const bool collected = collectedWithinStartWindow(child);
    const int readEnd = pipe.fds[0];
    pipe.fds[0] = -1;
    return std::unique_ptr<DrainedChild>(new DrainedChild(child, readEnd, collected));
}

DrainedChild::DrainedChild(int processId, int readEnd, bool wasCollected)
    : pid(processId), fd(readEnd), collected(wasCollected)
{
}

DrainedChild::~DrainedChild()
{
    ::close(fd);
    if (!collected)
        backgroundChildHasEnded(pid);
}

// Reads and discards what is there; true once the pipe has reported end of
// file (or failed, which ends the reading as well).
bool DrainedChild::drain()
{
    char block[512];
    while (!outputEnded)
    {
        const ssize_t n = ::read(fd, block, sizeof(block));
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break; // nothing more for now
        outputEnded = true;
    }
    return outputEnded;
}

bool DrainedChild::hasEnded()
{
    // End of file normally means the child has quit: it is collected then,
    // so that no finished child is left behind.
    if (drain() && !collected)
        collected = backgroundChildHasEnded(pid);
    return outputEnded && collected;
}

bool DrainedChild::waitUntilEnded(int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(juce::jmax(0, timeoutMs));
    while (!hasEnded())
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= end)
            return false;
        // Output to read, end of file, or (after the end of file) a child
        // that has not been collected yet: looked at again shortly.
        pollfd p { fd, POLLIN, 0 };
        (void) ::poll(&p, 1, outputEnded ? 2 : int(end - now));
    }
    return true;
}

int startInBackground(const juce::File& program, const juce::StringArray& arguments)
{
    SpawnActions spawn;
    posix_spawnattr_t attributes;
    if (!spawn.ok || posix_spawnattr_init(&attributes) != 0)
        return 0;
    const bool ready =
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) == 0
        && posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
        && posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0
        && posix_spawn_file_actions_adddup2(&spawn.actions, STDOUT_FILENO, STDERR_FILENO) == 0
        && posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1) == 0;

    const auto path = program.getFullPathName().toStdString();
    ArgumentVector argv(path, arguments);

    pid_t child = 0;
    if (!ready || ::posix_spawn(&child, path.c_str(), &spawn.actions, &attributes, argv.pointers.data(), environ) != 0)
        child = 0;
    posix_spawnattr_destroy(&attributes);
    return (int) child;
}

bool backgroundChildHasEnded(int processId)
{
    int status = 0;
    pid_t r;
    while ((r = ::waitpid((pid_t) processId, &status, WNOHANG)) < 0 && errno == EINTR)
    {
    }
    return r == (pid_t) processId || r < 0;
}

bool processIsRunning(int processId)
{
    if (processId <= 0)
        return false;
    // A zombie (ended, not yet collected by its parent) counts as gone.
    const auto stat = juce::File("/proc/" + juce::String(processId) + "/stat").loadFileAsString();
    if (stat.isNotEmpty())
        return !stat.fromLastOccurrenceOf(")", false, false).trimStart().startsWithChar('Z');
    return ::kill((pid_t) processId, 0) == 0 || errno == EPERM;
}

int ownProcessId()
{
    return int(::getpid());
}

bool replaceProcessImage(const juce::File& program, const juce::StringArray& arguments,
                         const juce::StringPairArray& environmentChanges)
{
    const auto path = program.getFullPathName().toStdString();
    ArgumentVector argv(path, arguments);

    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string kv = *e;
        const auto name = juce::String(kv.substr(0, kv.find('=')));
        if (!environmentChanges.containsKey(name))
            variables.push_back(kv);
    }
    for (int i = 0; i < environmentChanges.size(); ++i)
        variables.push_back((environmentChanges.getAllKeys()[i] + "=" + environmentChanges.getAllValues()[i]).toStdString());
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    ::execve(path.c_str(), argv.pointers.data(), envp.data());
    return false;
}

juce::String replaceProcess(const juce::File& program, const juce::StringArray& arguments)
{
    std::fflush(stdout);
    std::fflush(stderr);
    replaceProcessImage(program, arguments, {});
    return juce::String(std::strerror(errno));
}

juce::File ownExecutable()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    juce::String path = juce::String::fromUTF8(buffer, int(n));
    // Replaced on disk (an update) while running: the new file is the program.
    if (path.endsWith(" (deleted)"))
        path = path.dropLastCharacters(10);
    return juce::File(path);
}

} // namespace q480::platform
