// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting helper programs from tests (the programs under test, q480ctl,
// xdotool, window managers, X servers, ...), the one way every test does it.
//
// posix_spawn, not fork: the system tests run threaded under the umockdev
// preload, whose wrappers of open() and close() take locks of their own. A
// forked child that calls them before its exec (juce::ChildProcess opens
// /dev/null there) blocks for good when another thread held such a lock at
// the fork, and the test then waits for ever for the child's output. glibc's
// posix_spawn child makes only its own internal system calls before the exec.
//
// Each program leads a process group of its own, so that what it starts goes
// with it at the end. A program is signalled only while it has not been
// collected: its process id (and so its group's id) cannot have been given to
// another process by then. A number signalled after the collection may by then
// be another test's process (process ids wrap around within seconds on a busy
// machine).
#include <juce_core/juce_core.h>

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace q480test
{
// How long a program asked to end (stop()) has before its group is killed.
constexpr auto programStopLimit = std::chrono::seconds(5);
// How long runProgram() lets a short helper run before it is killed.
constexpr auto programRunLimit = std::chrono::seconds(10);

// An environment for a program: this process's, as it is when made, with
// changes. Entries are "NAME=value"; each name appears once.
class Environment
{
public:
    Environment();              // this process's environment
    static Environment empty(); // none at all
    Environment& set(const std::string& name, const std::string& value);
    Environment& unset(const std::string& name);
    // Takes every "NAME=value" of `entries` over (later ones win).
    Environment& setAll(const std::vector<std::string>& entries);
    // Without the umockdev preload: for helpers that stay outside the testbed.
    Environment& withoutPreload() { return unset("LD_PRELOAD"); }
    const std::vector<std::string>& entries() const { return list; }

private:
    struct Empty
    {
    };
    explicit Environment(Empty) {}
    std::vector<std::string> list;
};

// Where a program's standard output or error goes.
struct Output
{
    enum class Kind
    {
        inherit,  // this process's
        null,     // /dev/null
        file,     // `path`, made anew (0600)
        captured, // read by the test: ChildProgram::output()
        asStdout, // standard error only: where standard output goes
    };
    Kind kind = Kind::inherit;
    std::string path;

    static Output inherit() { return {}; }
    static Output null() { return { Kind::null, {} }; }
    static Output file(const juce::File& f) { return { Kind::file, f.getFullPathName().toStdString() }; }
    static Output captured() { return { Kind::captured, {} }; }
    static Output asStdout() { return { Kind::asStdout, {} }; }
};

struct ProgramLaunch
{
    // argv[0] is what the program sees as its name.
    std::vector<std::string> argv;
    // The file run; empty: argv[0], searched in PATH when it has no slash.
    std::string executable;
    Environment environment;
    std::string workingDirectory; // empty: this process's
    Output out = Output::inherit(), err = Output::inherit();
    Output in = Output::null(); // inherit or null
    // Descriptors of this process the program gets under the same numbers
    // (close-on-exec or not); every other one it does not get beyond 0-2
    // unless this process left it open across exec.
    std::vector<int> passedDescriptors;
};

// One running helper. The destructor ends what is still running: SIGKILL to
// its process group, then the program is collected. A program that has ended
// by itself is collected as it is: what it left running in its group is the
// test's to look at (and no longer this object's to signal).
class ChildProgram
{
public:
    explicit ChildProgram(ProgramLaunch launch);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Started (posix_spawn succeeded).
    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }

    // Whether it still runs (collects it when it has ended).
    bool running();
    // Waits up to `limit` for it to end (reading captured output meanwhile).
    // Its exit status: the exit code, 128 + the signal that ended it, or -1
    // while it still runs (or never started).
    int wait(std::chrono::milliseconds limit);
    // The exit status once ended, else -1.
    int status() const { return exitStatus; }
    // Ended by itself with an exit code (not by a signal), within the waits.
    bool exitedNormally() const { return collected && exitedByItself; }

    // Sends `number` to the program alone; false once it has been collected.
    bool signal(int number);
    // `number` to its process group, up to `limit` for it to end, then
    // SIGKILL to the group. The exit status as wait() gives it.
    int stop(int number = 15 /* SIGTERM */, std::chrono::milliseconds limit = programStopLimit);

    // What it wrote to a captured output so far (everything, once ended).
    juce::String output() const { return captured.toString(); }

private:
    bool poll(int timeoutMs);
    void collect(bool killGroup);

    pid_t pid = -1;
    int pidFd = -1, outFd = -1;
    bool collected = false, exitedByItself = false;
    int exitStatus = -1;
    juce::MemoryOutputStream captured;
};

// A short helper run to its end. `args[0]` is searched in PATH. Without
// `withStdErr` its standard error goes to /dev/null. One still running after
// `limit` is killed.
struct ProgramRun
{
    juce::String output;   // standard output, and standard error when asked for
    int exitCode = -1;     // -1 when it did not start, was killed or ran out of time
    bool finished = false; // ended by itself within the time limit
};
ProgramRun runProgram(const juce::StringArray& args, bool withStdErr = true,
                      std::chrono::milliseconds limit = programRunLimit);
ProgramRun runProgram(ProgramLaunch launch, std::chrono::milliseconds limit = programRunLimit);
} // namespace q480test

using q480test::ProgramRun;
using q480test::runProgram;
