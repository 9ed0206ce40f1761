// SPDX-License-Identifier: GPL-3.0-or-later
// The no-display check, run in a real process with a chosen environment.
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct Outcome
{
    int exitCode = -1;
    std::string out;
};

// Runs the probe with this process's environment, DISPLAY replaced (or
// removed when display is null); returns its exit code and its standard
// output and error together.
Outcome runProbe(const char* display)
{
    q480test::ProgramLaunch launch;
    launch.argv = { Q480_DISPLAY_PROBE };
    launch.environment.unset("DISPLAY");
    if (display != nullptr)
        launch.environment.set("DISPLAY", display);
    launch.out = q480test::Output::captured();
    launch.err = q480test::Output::asStdout();
    const auto run = runProgram(std::move(launch));
    return { run.exitCode, run.output.toStdString() };
}

TEST(DisplayCheck, NoUsableDisplayEndsWithAClearMessage)
{
    const std::pair<const char*, const char*> cases[] = {
        { nullptr, "q480-display-probe: no X display: DISPLAY is not set" },
        { "", "q480-display-probe: no X display: DISPLAY is not set" },
        { ":4999", "q480-display-probe: cannot open the X display \":4999\"" },
    };
    for (auto& [display, message] : cases)
    {
        const auto o = runProbe(display);
        EXPECT_EQ(o.exitCode, 1) << o.out;
        // rfind from position 0 matches only at the start, so further text may follow.
        EXPECT_EQ(o.out.rfind(message, 0), 0u) << o.out;
        EXPECT_EQ(o.out.find("display ok"), std::string::npos);
    }
}

TEST(DisplayCheck, UsableDisplayGoesOn)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "no X display here (run under xvfb-run)";
    const auto o = runProbe(display);
    EXPECT_EQ(o.exitCode, 0) << o.out;
    EXPECT_EQ(o.out, "display ok\n");
}
} // namespace
