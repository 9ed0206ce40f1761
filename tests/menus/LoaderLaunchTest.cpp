// SPDX-License-Identifier: GPL-3.0-or-later
// Starting the firmware loader: where it is looked for, what it is given, that
// it counts as ended only once it has quit, that its output is drained without
// the caller ever blocking, and what a missing or unusable loader does. Uses
// the stand-in loader script.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "LoaderLaunch.h"
#include "ScopedEnv.h"
#include "platform/ChildProcess.h"

using namespace juce;

namespace
{
// Bound for a stand-in run (it pauses 0.3 s after its output).
constexpr int standInRunLimitMs = 30000;

struct StandIn : ::testing::Test
{
    File folder = File::getSpecialLocation(File::tempDirectory).getNonexistentChildFile("q480-loader-launch", "", false);
    File record = folder.getChildFile("record.txt");
    const ScopedEnv recordTo { "Q480_STAND_IN_RECORD", record.getFullPathName() };

    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    // The stand-in copied to a path of the test's choice.
    File installStandIn(const String& name)
    {
        const File target = folder.getChildFile(name);
        EXPECT_TRUE(File(Q480_STAND_IN_LOADER).copyFileTo(target));
        EXPECT_TRUE(target.setExecutePermission(true));
        return target;
    }

    StringArray recordedLines() const
    {
        StringArray lines;
        lines.addLines(record.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }
};
} // namespace

TEST(LoaderLocation, IsBesideTheRunningExecutable)
{
    const File self = File::getSpecialLocation(File::currentExecutableFile);
    EXPECT_EQ(loaderExecutable(), self.getParentDirectory().getChildFile("q480-dfu-loader"));
}

// One argument, "/check", exactly; no descriptor of ours leaks into the
// loader; it has not ended before it quit, with far more output than a pipe
// holds drained on the way by looks that never wait. A path with spaces and
// shell characters is run as it is, never through a shell.
TEST_F(StandIn, RunsTheLoaderWithCheckAndEndsOnlyWhenItQuits)
{
    // A descriptor of the panel's (a device handle, say) that is not
    // close-on-exec.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    const ScopedEnv watch("Q480_STAND_IN_WATCH_FD", String(leaked));

    for (auto name : { "q480-dfu-loader", "a loader; $(touch pwned) 'x'" })
    {
        record.deleteFile();
        const File loader = installStandIn(name);
        auto run = startLoaderCheck(loader);
        ASSERT_NE(run, nullptr) << name;
        // The stand-in writes 600 kB and pauses before it quits.
        EXPECT_FALSE(run->hasEnded()) << name;
        ASSERT_TRUE(run->waitUntilEnded(standInRunLimitMs)) << name;
        EXPECT_EQ(recordedLines(), StringArray({ "argc=1", "arg=/check", "quit" })) << name;
        EXPECT_TRUE(run->hasEnded()) << "ended stays ended";
    }
    EXPECT_FALSE(File::getCurrentWorkingDirectory().getChildFile("pwned").exists());
    ::close(leaked);
}

TEST_F(StandIn, MissingOrUnusableLoaderReturnsAtOnce)
{
    const File notExecutable = folder.getChildFile("q480-dfu-loader");
    notExecutable.replaceWithText("#!/bin/sh\necho ran > \"$Q480_STAND_IN_RECORD\"\n", false, false, "\n");
    notExecutable.setExecutePermission(false);

    for (const File& loader : { folder.getChildFile("absent/q480-dfu-loader"), notExecutable, folder })
    {
        EXPECT_EQ(startLoaderCheck(loader), nullptr) << loader.getFullPathName();
        EXPECT_FALSE(record.exists()) << loader.getFullPathName();
    }
}
