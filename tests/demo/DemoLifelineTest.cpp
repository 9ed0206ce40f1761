// SPDX-License-Identifier: GPL-3.0-or-later
// The demo killed outright (SIGKILL): its children (the panel, PipeWire) end
// and its testbed folder goes, through the lifeline it starts.
#include "DemoTestSupport.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace demotest;
using namespace std::chrono_literals;

namespace
{
// A process that is gone or only a zombie (its reaper may not be watching).
bool gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// The children of `parent`, by their command name (15 characters at most).
std::vector<std::pair<pid_t, std::string>> childrenOf(pid_t parent)
{
    std::vector<std::pair<pid_t, std::string>> out;
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        const int pid = entry.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getChildFile("stat").loadFileAsString();
        const auto open = stat.indexOfChar('('), close = stat.lastIndexOfChar(')');
        if (open < 0 || close < open)
            continue;
        const auto fields = juce::StringArray::fromTokens(stat.substring(close + 2), " ", "");
        if (fields.size() > 1 && fields[1].getIntValue() == parent)
            out.emplace_back(pid, stat.substring(open + 1, close).toStdString());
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

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "HOME=", 5) != 0)
            env.emplace_back(*e);
    env.push_back("TMPDIR=" + box.getChildFile("tmp").getFullPathName().toStdString());
    env.push_back("HOME=" + box.getChildFile("home").getFullPathName().toStdString());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = { Q480_DEMO_EXECUTABLE, nullptr };
    pid_t demo = 0;
    ASSERT_EQ(posix_spawn(&demo, Q480_DEMO_EXECUTABLE, nullptr, nullptr, const_cast<char**>(argv), envp.data()), 0);

    const bool withPipeWire = access("/usr/bin/pipewire", X_OK) == 0;
    std::vector<std::pair<pid_t, std::string>> children;
    const bool up = eventually([&] {
        children = childrenOf(demo);
        bool panel = false, pipewire = false;
        for (auto& [pid, name] : children)
        {
            panel = panel || name == "q480-control-pa";
            pipewire = pipewire || name == "pipewire";
        }
        return panel && (pipewire || !withPipeWire);
    },
                               60s);
    const auto testbeds = [&] { return box.getChildFile("tmp").findChildFiles(juce::File::findDirectories, false, "q480-demo-*"); };
    EXPECT_EQ(testbeds().size(), 1);

    kill(demo, SIGKILL);
    waitpid(demo, nullptr, 0);
    ASSERT_TRUE(up) << "the demo did not start its panel";

    for (auto& [pid, name] : children)
    {
        if (name == "q480-control-pa" || name == "pipewire")
        {
            EXPECT_TRUE(eventually([pid = pid] { return gone(pid); }, 20s)) << name << " stayed behind";
        }
    }
    EXPECT_TRUE(eventually([&] { return testbeds().isEmpty(); }, 20s)) << "the testbed folder stayed behind";
    box.deleteRecursively();
}
