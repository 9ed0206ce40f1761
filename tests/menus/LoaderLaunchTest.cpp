// SPDX-License-Identifier: GPL-3.0-or-later
// Starting the firmware loader: where it is looked for, what it is given, that
// the caller waits until it has quit while its output is drained, and what a
// missing or unusable loader does. Uses the stand-in loader script.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "LoaderLaunch.h"
#include "ScopedEnv.h"

using namespace juce;

namespace
{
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
// loader; the call returns only after the loader quit, with far more output
// than a pipe holds drained on the way. A path with spaces and shell
// characters is run as it is, never through a shell.
TEST_F(StandIn, RunsTheLoaderWithCheckAndWaitsUntilItQuits)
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
        EXPECT_TRUE(runLoaderCheck(loader)) << name;
        EXPECT_EQ(recordedLines(), StringArray({ "argc=1", "arg=/check", "quit" })) << name;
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
        EXPECT_FALSE(runLoaderCheck(loader)) << loader.getFullPathName();
        EXPECT_FALSE(record.exists()) << loader.getFullPathName();
    }
}
