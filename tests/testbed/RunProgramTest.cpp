// SPDX-License-Identifier: GPL-3.0-or-later
// The way tests start helper programs: what a program is given (arguments,
// environment, folder, descriptors), what comes back (exit status, output),
// and that nothing it started outlives it.
#include <gtest/gtest.h>

#include "RunProgram.h"
#include "TempFolder.h"
#include "Waiting.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace q480test;

namespace
{
// A program that never ends by itself within any test.
constexpr const char* forEver = "sleep 300";
// How long a program that should have been ended may take to be gone.
constexpr auto goneLimit = std::chrono::seconds(10);

ProgramLaunch shell(const std::string& script)
{
    ProgramLaunch launch;
    launch.argv = { "/bin/sh", "-c", script };
    launch.out = Output::captured();
    launch.err = Output::asStdout();
    return launch;
}

// Tells when a program and everything it started have ended: each holds the
// write end of a pipe, whose read end then reports the end of file.
struct EndWatch
{
    int fds[2] = { -1, -1 };
    EndWatch() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    ~EndWatch()
    {
        closeWriteEnd();
        close(fds[0]);
    }
    void give(ProgramLaunch& launch) const { launch.passedDescriptors.push_back(fds[1]); }
    void closeWriteEnd()
    {
        if (fds[1] >= 0)
            close(fds[1]);
        fds[1] = -1;
    }
    // Call once the program has been started (our own write end goes).
    bool allEnded()
    {
        closeWriteEnd();
        pollfd p { fds[0], POLLIN, 0 };
        char byte;
        return poll(&p, 1, int(std::chrono::milliseconds(goneLimit).count())) == 1 && read(fds[0], &byte, 1) == 0;
    }
};
} // namespace

TEST(RunProgram, StatusAndOutputOfAProgramThatEnds)
{
    struct Case
    {
        const char* script;
        bool withStdErr;
        int exitCode; // as runProgram gives it: -1 for a signal
        const char* output;
    } cases[] = {
        { "echo out; echo err >&2; exit 3", true, 3, "out\nerr\n" },
        { "echo out; echo err >&2", false, 0, "out\n" },
        { "echo out; kill -TERM $$", true, -1, "out\n" },
        { "exec /nonexistent/program", false, 127, "" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.script);
        const auto run = runProgram({ "/bin/sh", "-c", c.script }, c.withStdErr);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.finished, c.exitCode >= 0);
        EXPECT_EQ(run.output, c.output);
    }
    // More output than a pipe holds: read while it runs, not after.
    EXPECT_EQ(runProgram({ "/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x" }).output.length(), 300000);
    EXPECT_FALSE(runProgram({ "/nonexistent/program" }).finished);

    // The status of a signalled program, and a collected one is never
    // signalled again (its number may be another process's by now).
    ChildProgram killed(shell("kill -TERM $$"));
    EXPECT_EQ(killed.wait(goneLimit), 128 + SIGTERM);
    EXPECT_FALSE(killed.exitedNormally());
    EXPECT_FALSE(killed.signal(SIGTERM));
    EXPECT_EQ(killed.stop(), 128 + SIGTERM);
}

TEST(RunProgram, WhatTheProgramIsGiven)
{
    const auto folder = makeTempFolder("q480-run-program");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);

    ProgramLaunch launch = shell("echo \"$0|$(printenv KEPT)|${DROPPED-none}|$NEW|$(pwd)\"; echo passed >&" + std::to_string(fds[1])
                                 + "; cat");
    launch.executable = "/bin/sh";
    launch.argv[0] = "shown-name";
    setenv("KEPT", "kept", 1);
    setenv("DROPPED", "dropped", 1);
    launch.environment = Environment().unset("DROPPED").set("NEW", "new").set("KEPT", "replaced");
    unsetenv("KEPT");
    unsetenv("DROPPED");
    launch.workingDirectory = folder.getFullPathName().toStdString();
    // Close-on-exec in this process, as every descriptor of a threaded test
    // should be: passed all the same.
    launch.passedDescriptors = { fds[1] };
    auto run = runProgram(std::move(launch));
    close(fds[1]);
    char passed[16] = {};
    EXPECT_EQ(read(fds[0], passed, sizeof passed - 1), 7);
    close(fds[0]);
    EXPECT_STREQ(passed, "passed\n");
    // Standard input is empty: `cat` ends at once.
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.output, "shown-name|replaced|none|new|" + folder.getFullPathName() + "\n");
    folder.deleteRecursively();
}

TEST(RunProgram, NothingItStartedOutlivesIt)
{
    const std::string inBackground = std::string(forEver) + " & echo started; wait";
    {
        SCOPED_TRACE("out of time");
        EndWatch watch;
        auto launch = shell(inBackground);
        watch.give(launch);
        const auto run = runProgram(std::move(launch), std::chrono::milliseconds(300));
        EXPECT_FALSE(run.finished);
        EXPECT_EQ(run.exitCode, -1);
        EXPECT_TRUE(watch.allEnded());
    }
    // Dropped while running; and stopped, where the program and its child
    // ignore the polite signal.
    for (const bool stopped : { false, true })
    {
        SCOPED_TRACE(stopped ? "stopped" : "dropped");
        EndWatch watch;
        {
            auto launch = shell("trap '' TERM; " + inBackground);
            watch.give(launch);
            ChildProgram program(std::move(launch));
            ASSERT_TRUE(program.started());
            ASSERT_TRUE(eventually([&] {
                program.running();
                return program.output() == "started\n";
            },
                                   goneLimit));
            EXPECT_TRUE(program.running());
            if (stopped)
            {
                EXPECT_EQ(program.stop(SIGTERM, std::chrono::milliseconds(200)), 128 + SIGKILL);
            }
        }
        EXPECT_TRUE(watch.allEnded());
    }
}
