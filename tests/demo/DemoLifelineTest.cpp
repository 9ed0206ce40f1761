// SPDX-License-Identifier: GPL-3.0-or-later
// The demo killed outright (SIGKILL): its children (the panel, PipeWire) end
// and its testbed folder goes, through the lifeline it starts.
#include "DemoTestSupport.h"
#include "RunProgram.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

using namespace demotest;
using namespace std::chrono_literals;

namespace
{
// How long the lifeline takes at most to clean up after the demo.
constexpr auto cleanUpLimit = 20s;

// A process by its number and its start time (field 22 of its stat): the
// number alone may be another process's by the time it is looked at again.
struct Process
{
    pid_t pid = 0;
    std::string name; // the command name (15 characters at most)
    std::string started;
};

std::optional<Process> processAt(pid_t pid)
{
    const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
    const auto open = stat.indexOfChar('('), close = stat.lastIndexOfChar(')');
    if (open < 0 || close < open)
        return std::nullopt;
    // From the state on: state ppid pgrp ... starttime is the 20th.
    const auto fields = juce::StringArray::fromTokens(stat.substring(close + 2), " ", "");
    if (fields.size() < 20 || fields[0] == "Z")
        return std::nullopt; // a zombie: its reaper may not be watching
    return Process { pid, stat.substring(open + 1, close).toStdString(), fields[19].toStdString() };
}

bool gone(const Process& p)
{
    const auto now = processAt(p.pid);
    return !now || now->started != p.started;
}

// The children of `parent`.
std::vector<Process> childrenOf(pid_t parent)
{
    std::vector<Process> out;
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        const int pid = entry.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getChildFile("stat").loadFileAsString();
        const auto close = stat.lastIndexOfChar(')');
        const auto fields = juce::StringArray::fromTokens(stat.substring(close + 2), " ", "");
        if (close > 0 && fields.size() > 1 && fields[1].getIntValue() == parent)
            if (auto p = processAt(pid_t(pid)))
                out.push_back(*p);
    }
    return out;
}
} // namespace

TEST(DemoLifeline, KilledDemoLeavesNoChildrenNorTestbed)
{
    XServer x;
    ASSERT_GT(x.pid, 0) << "Xvfb did not start";
    const auto box = juce::File::createTempFile("q480-demo-kill");
    ASSERT_TRUE(box.getChildFile("tmp").createDirectory());
    ASSERT_TRUE(box.getChildFile("home").createDirectory());

    q480test::ProgramLaunch launch;
    launch.argv = { Q480_DEMO_EXECUTABLE };
    launch.environment.set("TMPDIR", box.getChildFile("tmp").getFullPathName().toStdString())
        .set("HOME", box.getChildFile("home").getFullPathName().toStdString());
    q480test::ChildProgram demo(std::move(launch));
    ASSERT_TRUE(demo.started());

    const bool withPipeWire = access("/usr/bin/pipewire", X_OK) == 0;
    std::vector<Process> children;
    const bool up = eventually([&] {
        children = childrenOf(demo.id());
        bool panel = false, pipewire = false;
        for (auto& child : children)
        {
            panel = panel || child.name == "q480-control-pa";
            pipewire = pipewire || child.name == "pipewire";
        }
        return panel && (pipewire || !withPipeWire);
    },
                               60s);
    const auto testbeds = [&] { return box.getChildFile("tmp").findChildFiles(juce::File::findDirectories, false, "q480-demo-*"); };
    EXPECT_EQ(testbeds().size(), 1);

    // The demo alone: its children lead groups of their own, and only the
    // lifeline may end them.
    demo.signal(SIGKILL);
    demo.wait(cleanUpLimit);
    ASSERT_TRUE(up) << "the demo did not start its panel";

    for (auto& child : children)
    {
        if (child.name == "q480-control-pa" || child.name == "pipewire")
        {
            EXPECT_TRUE(eventually([&] { return gone(child); }, cleanUpLimit)) << child.name << " stayed behind";
        }
    }
    EXPECT_TRUE(eventually([&] { return testbeds().isEmpty(); }, cleanUpLimit)) << "the testbed folder stayed behind";
    box.deleteRecursively();
}
