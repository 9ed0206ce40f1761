// SPDX-License-Identifier: GPL-3.0-or-later
// The no-display check, run in a real process with a chosen environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("DISPLAY=", 0) != 0)
            env.emplace_back(*e);
    if (display != nullptr)
        env.push_back(std::string("DISPLAY=") + display);
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0)
    {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        char* argv[] = { const_cast<char*>(Q480_DISPLAY_PROBE), nullptr };
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    Outcome o;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        o.out.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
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
