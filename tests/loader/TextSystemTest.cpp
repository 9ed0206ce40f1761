// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware update from a terminal: the real q480ctl and q480-dfu-loader
// (--text) under umockdev against the virtual Q480, with no display. The test
// host owns the testbed and the device; q480ctl runs inside it as a user
// would over SSH. Output goes to a file (plain lines) or to a terminal that
// tmux provides (progress bar, Ctrl+C from the keyboard).
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TempFolder.h"
#include "Waiting.h"

extern char** environ;

namespace
{
// Bounds: the start of programs under the preload on a loaded machine, and a
// whole update (724 blocks, two re-enumerations, four seconds of "Done...").
constexpr auto kStepWithin = std::chrono::seconds(60);
constexpr auto kUpdateWithin = std::chrono::seconds(120);
// A whole update whose device takes its time for every block (bwPollTimeout),
// on a machine loaded by other tests: seen to take over 120 s.
constexpr auto kSlowUpdateWithin = std::chrono::seconds(240);

struct Request
{
    int type, request, value, index, length;
};

// One run of the test host with a command inside it, in a private user
// session: runtime and cache folders of its own (the loader's one-per-user
// lock lives there), no system bus (no sleep lock is taken from the machine's
// logind), and a display setting of the test's choice.
class HostRun
{
public:
    HostRun()
    {
        dir = q480test::makeTempFolder("q480-text");
        dir.createDirectory();
        chmod(dir.getFullPathName().toRawUTF8(), 0700);
        control = dir.getChildFile("control").getFullPathName().toStdString();
        mkfifo(control.c_str(), 0600);
        logFile = dir.getChildFile("host.log");
        outFile = dir.getChildFile("out.txt");
        errFile = dir.getChildFile("err.txt");
    }

    ~HostRun()
    {
        host.reset(); // killed with its group when still running
        dir.deleteRecursively();
    }

    // The environment of a user's session without a desktop: DISPLAY as given
    // (unset when empty).
    std::vector<std::string> environment(const std::string& display) const
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string kv = *e;
            const auto key = kv.substr(0, kv.find('='));
            if (key != "DISPLAY" && key != "TMPDIR" && key != "XDG_RUNTIME_DIR" && key != "XDG_CACHE_HOME"
                && key != "DBUS_SYSTEM_BUS_ADDRESS" && key != "WAYLAND_DISPLAY")
                env.push_back(kv);
        }
        const auto d = dir.getFullPathName().toStdString();
        env.push_back("TMPDIR=" + d);
        env.push_back("XDG_RUNTIME_DIR=" + d);
        env.push_back("XDG_CACHE_HOME=" + d + "/cache");
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + d + "/no-bus");
        if (!display.empty())
            env.push_back("DISPLAY=" + display);
        return env;
    }

    std::vector<std::string> hostCommand(const std::vector<std::string>& hostOptions, const std::vector<std::string>& command) const
    {
        std::vector<std::string> args { Q480_USB_TESTHOST, "--log", logFile.getFullPathName().toStdString(), "--control", control };
        args.insert(args.end(), hostOptions.begin(), hostOptions.end());
        args.push_back("--");
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    // Starts the host with stdout and stderr to files.
    void start(const std::vector<std::string>& hostOptions, const std::vector<std::string>& command, const std::string& display = {})
    {
        q480test::ProgramLaunch launch;
        launch.argv = hostCommand(hostOptions, command);
        launch.environment = q480test::Environment::empty().setAll(environment(display));
        launch.out = q480test::Output::file(outFile);
        launch.err = q480test::Output::file(errFile);
        host = std::make_unique<q480test::ChildProgram>(std::move(launch));
    }

    // The host's exit code (the command's), or -1 when it did not end in time.
    int waitExit(std::chrono::milliseconds limit = kUpdateWithin)
    {
        return host != nullptr && host->started() ? host->wait(limit) : -1;
    }

    void send(const std::string& command) const
    {
        const int fd = open(control.c_str(), O_WRONLY | O_NONBLOCK); // the host holds the FIFO open
        const std::string line = command + "\n";
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
        close(fd);
    }

    bool outSays(const juce::String& text, std::chrono::milliseconds limit = kStepWithin) const
    {
        return eventually([&] { return outFile.loadFileAsString().contains(text); }, limit);
    }

    juce::String out() const { return outFile.loadFileAsString(); }
    juce::String report() const
    {
        return "stdout:\n" + out() + "\nstderr:\n" + errFile.loadFileAsString() + "\nhost log:\n" + logFile.loadFileAsString();
    }

    std::vector<Request> requests() const
    {
        std::vector<Request> r;
        for (auto& l : juce::StringArray::fromLines(logFile.loadFileAsString()))
            if (l.startsWith("request "))
            {
                auto t = juce::StringArray::fromTokens(l, " ", "");
                r.push_back({ t[1].getHexValue32(), t[2].getHexValue32(), t[3].getHexValue32(), t[4].getHexValue32(), t[5].getHexValue32() });
            }
        return r;
    }

    int downloadRequests() const
    {
        int n = 0;
        for (auto& r : requests())
            n += (r.type == 0x21 && r.request == 1) ? 1 : 0;
        return n;
    }

    juce::StringArray arrivals() const
    {
        juce::StringArray a;
        for (auto& l : juce::StringArray::fromLines(logFile.loadFileAsString()))
            if (l.startsWith("arrive"))
                a.add(l);
        return a;
    }

    juce::File dir, logFile, outFile, errFile;
    std::string control;
    std::unique_ptr<q480test::ChildProgram> host;
};

// The lines of `text` that are `wanted`, in that order, with anything between.
bool inOrder(const juce::String& text, const juce::StringArray& wanted)
{
    int from = 0;
    for (auto& w : wanted)
    {
        const int at = text.indexOf(from, w);
        if (at < 0)
            return false;
        from = at + w.length();
    }
    return true;
}

// An X display that only counts who connects: a program that opened its
// display would connect here.
class ListeningDisplay
{
public:
    ListeningDisplay()
    {
        ::mkdir("/tmp/.X11-unix", 01777);
        for (int n = 5000 + int(getpid() % 900); n < 6000 && fd < 0; ++n)
        {
            path = "/tmp/.X11-unix/X" + std::to_string(n);
            struct stat st
            {};
            if (::stat(path.c_str(), &st) == 0)
                continue;
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_un a {};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0)
            {
                close(fd);
                fd = -1;
                continue;
            }
            name = ":" + std::to_string(n);
        }
    }
    ~ListeningDisplay()
    {
        if (fd >= 0)
        {
            close(fd);
            ::unlink(path.c_str());
        }
    }
    int connections()
    {
        int n = 0;
        for (int c; (c = accept(fd, nullptr, nullptr)) >= 0; ++n)
            close(c);
        return n;
    }
    int fd = -1;
    std::string path, name;
};

const std::vector<std::string> kUpdate { Q480CTL_EXECUTABLE, "firmware", "update" };
} // namespace

// The whole update with output to a file: the flow's texts in order, plain
// progress lines, the image block by block, the device back at 1.3, exit 0;
// and no connection to the display named in DISPLAY.
TEST(TextUpdateSystem, UpdatesToTheCarriedVersionWithoutTouchingTheDisplay)
{
    ListeningDisplay display;
    ASSERT_GE(display.fd, 0);
    HostRun run;
    run.start({ "--version", "1.2" }, kUpdate, display.name);
    ASSERT_EQ(run.waitExit(), 0) << run.report();
    EXPECT_EQ(display.connections(), 0);

    const auto out = run.out();
    EXPECT_TRUE(inOrder(out, { "Firmware: v1.2 found.\nPlease upgrade firmware...\n", "Start update.....\n", "Wait to enter DFU mode\n",
                               "Ready to upgrade firware...\n", "Will send firmware to device ...\nDo not unplug device during update!\n",
                               "Sending firmware:", "Sending firmware: 100%  724/724 blocks\n", "Update complete...\nPlease wait...\n",
                               "Your upgarde was successful ...\nFirmware: v1.3 found.\n", "Done...\n" }))
        << out;
    EXPECT_FALSE(out.containsChar('\r')) << "no terminal: no bar redrawn in place";
    EXPECT_FALSE(out.contains("did not complete"));
    // The diagnostic lines stay on standard error when it is no terminal.
    EXPECT_TRUE(run.errFile.loadFileAsString().contains("Tasked finshed with 0"));

    std::vector<Request> blocks;
    for (auto& r : run.requests())
        if (r.type == 0x21 && r.request == 1 && r.length == 64)
            blocks.push_back(r);
    ASSERT_EQ(blocks.size(), 724u);
    for (int n = 0; n < 724; ++n)
        ASSERT_EQ(blocks[size_t(n)].value, n);
    const auto arrivals = run.arrivals();
    ASSERT_EQ(arrivals.size(), 3) << run.report();
    EXPECT_TRUE(arrivals[2].startsWith("arrive 1 17c8:700b ") && arrivals[2].endsWith(" 1.3")) << arrivals[2];
}

// Unplugged at block 300: the run walks through unplug and replug, then ends
// with a failure, never "successful"; the device, back in its upgrade mode
// with an incomplete image, is updated by the next run.
TEST(TextUpdateSystem, CutAtABlockFailsAndTheNextRunAfterTheReplugUpdates)
{
    HostRun run;
    const auto twice = juce::String("\"") + Q480CTL_EXECUTABLE + "\" firmware update; echo \"first run: $?\"; \""
                       + Q480CTL_EXECUTABLE + "\" firmware update";
    run.start({ "--version", "1.2", "--unplug-at-block", "300" }, { "/bin/sh", "-c", twice.toStdString() });
    ASSERT_TRUE(run.outSays("Please connect Q480 device...")) << run.report();
    EXPECT_TRUE(inOrder(run.out(), { "Sending firmware:  41%  300/724 blocks\n", "An error occured please try again\nPlease unplug device ....\n" }))
        << run.out();
    run.send("replug");
    ASSERT_TRUE(run.outSays("first run: ")) << run.report();
    const auto first = run.out().upToFirstOccurrenceOf("first run: ", true, false);
    EXPECT_TRUE(run.out().contains("first run: 1\n")) << run.out();
    EXPECT_TRUE(first.contains("The firmware update did not complete") && first.contains("Run the update again: q480ctl firmware update"))
        << first;
    EXPECT_FALSE(first.contains("successful"));

    ASSERT_EQ(run.waitExit(), 0) << run.report();
    const auto second = run.out().fromFirstOccurrenceOf("first run: ", false, false);
    EXPECT_TRUE(inOrder(second, { "Ready to upgrade firware...", "Sending firmware: 100%  724/724 blocks", "Your upgarde was successful ..." }))
        << second;
    const auto arrivals = run.arrivals();
    EXPECT_TRUE(arrivals[arrivals.size() - 1].endsWith(" 1.3")) << run.report();
}

// Before any block is sent, Ctrl+C ends the run (the device here never
// leaves its run-time mode: the request into DFU mode is stalled).
TEST(TextUpdateSystem, AnInterruptBeforeTheBlocksIsHonoured)
{
    HostRun run;
    run.start({ "--version", "1.2", "--stall", "242" }, kUpdate);
    ASSERT_TRUE(run.outSays("Wait to enter DFU mode")) << run.report();
    run.host->signal(SIGINT); // passed on to the command by the host
    EXPECT_EQ(run.waitExit(kStepWithin), 130) << run.report();
    EXPECT_TRUE(run.out().contains("Stopped.\n")) << run.out();
    EXPECT_EQ(run.downloadRequests(), 0);
}

// One loader per user, text mode included: a second update while one runs
// sends nothing and says why; the first, stopped before its blocks, ends.
TEST(TextUpdateSystem, ASecondUpdateWhileOneRunsIsRefused)
{
    HostRun run;
    const auto ctl = juce::String("\"") + Q480CTL_EXECUTABLE + "\"";
    const auto first = run.dir.getChildFile("first.txt").getFullPathName();
    // The first waits at the reset request, which the device stalls.
    const auto script = ctl + " firmware update > '" + first + "' 2>&1 & first=$!\n"
                        + "i=0; until grep -q 'Wait to enter DFU mode' '" + first + "'; do i=$((i+1)); [ $i -gt 600 ] && exit 99; sleep 0.1; done\n"
                        + ctl + " firmware update; echo \"second: $?\"\n"
                        + "kill -TERM $first; wait $first; echo \"first: $?\"\n";
    run.start({ "--version", "1.2", "--stall", "242" }, { "/bin/sh", "-c", script.toStdString() });
    ASSERT_EQ(run.waitExit(), 0) << run.report();
    EXPECT_TRUE(inOrder(run.out(), { "Another Q480 DFU loader is running: finish or close it first.\n", "second: 5\n", "first: 130\n" }))
        << run.report();
    EXPECT_EQ(run.downloadRequests(), 0);
}

namespace
{
// The test bed's and the programs' processes still running, with what each
// waits in: for a run that did not end.
juce::String q480Processes()
{
    juce::StringArray lines;
    for (auto& line : juce::StringArray::fromLines(q480test::runProgram({ "ps", "-eo", "pid,ppid,stat,wchan:24,args" }).output))
        if (line.contains("q480") && !line.contains(" ps -eo"))
            lines.add(line);
    return lines.joinIntoString("\n");
}

// A terminal of tmux's, its output copied to a file, the pane kept after the
// command has ended so that its exit status can be read.
class Terminal
{
public:
    explicit Terminal(const HostRun& r) : run(r), server("q480-text-" + std::to_string(getpid())), paneLog(r.dir.getChildFile("pane.log")) {}
    ~Terminal() { tmux({ "kill-server" }); }

    bool start(const std::vector<std::string>& hostOptions, const std::vector<std::string>& command)
    {
        juce::StringArray line { "env", "-i" };
        for (auto& e : run.environment({}))
            line.add(e);
        for (auto& a : run.hostCommand(hostOptions, command))
            line.add(a);
        juce::StringArray quoted;
        for (auto& w : line)
            quoted.add("'" + w.replace("'", "'\\''") + "'");
        return tmux({ "new-session", "-d", "-x", "100", "-y", "30", "-s", "update", quoted.joinIntoString(" "), ";", "set-option", "-t", "update",
                      "remain-on-exit", "on", ";", "pipe-pane", "-t", "update", "-o", "cat >> '" + paneLog.getFullPathName() + "'" })
                   .exitCode
               == 0;
    }

    juce::String output() const { return paneLog.loadFileAsString(); }
    bool says(const juce::String& text, std::chrono::milliseconds limit = kStepWithin) const
    {
        return eventually([&] { return output().contains(text); }, limit);
    }
    void press(const juce::String& key) { tmux({ "send-keys", "-t", "update", key }); }

    // The command's exit status once it has ended (128 + the signal that
    // ended it, as a shell says), -1 before.
    int exitStatus()
    {
        const auto f = paneFields();
        if (f[0] != "1")
            return -1;
        return diedOfSignal(f) ? 128 + f[2].getIntValue() : f[1].getIntValue();
    }

    // "running", "dead status N" or "dead signal N".
    juce::String paneState()
    {
        const auto f = paneFields();
        if (f[0] != "1")
            return "running";
        return diedOfSignal(f) ? "dead signal " + f[2] : "dead status " + f[1];
    }

private:
    // Through popen, not runProgram: the tmux server leaves the client's
    // process group, and runProgram ends whatever its program left running.
    // Whether the pane's command has ended, its status, the signal that ended it.
    juce::StringArray paneFields()
    {
        const auto state = tmux({ "display-message", "-p", "-t", "update", "#{pane_dead}|#{pane_dead_status}|#{pane_dead_signal}" })
                               .output.trim();
        return juce::StringArray::fromTokens(state, "|", "");
    }
    static bool diedOfSignal(const juce::StringArray& f) { return f[2].isNotEmpty() && f[2] != "0"; }

    ProgramRun tmux(const juce::StringArray& args)
    {
        juce::StringArray all { "tmux", "-L", server, "-f", "/dev/null" };
        all.addArray(args);
        juce::StringArray quoted;
        for (auto& w : all)
            quoted.add("'" + w.replace("'", "'\\''") + "'");
        ProgramRun r;
        if (FILE* p = ::popen(quoted.joinIntoString(" ").toRawUTF8(), "r"))
        {
            char buffer[256];
            juce::String text;
            while (std::fgets(buffer, sizeof buffer, p) != nullptr)
                text += buffer;
            const int status = ::pclose(p);
            r.output = text;
            r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return r;
    }

    const HostRun& run;
    juce::String server;
    juce::File paneLog;
};
} // namespace

// On a terminal: a bar redrawn in place, the diagnostic lines kept off the
// screen (in a file the run names), and Ctrl+C while blocks are sent refused
// with a message; the update goes on to its end.
TEST(TextUpdateSystem, OnATerminalTheBarIsRedrawnAndCtrlCWhileBlocksAreSentIsRefused)
{
    HostRun run;
    Terminal terminal(run);
    // 5 ms of device work a block: the blocks take at least 3.6 s.
    ASSERT_TRUE(terminal.start({ "--version", "1.2", "--poll-timeout", "5" }, kUpdate));
    ASSERT_TRUE(terminal.says("/724 blocks")) << terminal.output();
    terminal.press("C-c");
    ASSERT_TRUE(terminal.says("Ctrl+C refused: the firmware is being sent")) << terminal.output();
    int status = -1;
    const auto diagnostics = run.dir.getChildFile("cache/q480/q480-dfu-loader.log");
    ASSERT_TRUE(eventually([&] { return (status = terminal.exitStatus()) >= 0; }, kSlowUpdateWithin))
        << terminal.output() << "\n"
        << terminal.paneState() << "\n"
        << run.report() << "\nthe loader's lines:\n"
        << diagnostics.loadFileAsString() << "\nstill running:\n"
        << q480Processes();
    EXPECT_EQ(status, 0) << terminal.output() << "\n"
                         << run.report();

    const auto screen = terminal.output();
    EXPECT_TRUE(screen.contains("\r[") && screen.contains("] 100%  724/724 blocks")) << screen;
    EXPECT_FALSE(screen.contains("Sending firmware:"));
    EXPECT_FALSE(screen.contains("Stopped."));
    EXPECT_TRUE(screen.contains("Your upgarde was successful ..."));
    EXPECT_FALSE(screen.contains("Discover current connected USB devices..."));
    EXPECT_TRUE(screen.contains("Diagnostic lines: " + diagnostics.getFullPathName())) << screen;
    EXPECT_TRUE(diagnostics.loadFileAsString().contains("Tasked finshed with 0"));
    EXPECT_EQ(run.downloadRequests(), 725); // 724 blocks and the closing one
}

namespace
{
struct StatusCase
{
    const char* name;
    std::vector<std::string> hostOptions;
    const char* says;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirmwareStatusSystem : public ::testing::TestWithParam<StatusCase>
{
};
} // namespace

// With no panel running the version is read from the device's descriptors:
// nothing is sent to the device.
TEST_P(FirmwareStatusSystem, ReadsTheDeviceWithoutUsingIt)
{
    const auto& c = GetParam();
    HostRun run;
    run.start(c.hostOptions, { Q480CTL_EXECUTABLE, "firmware", "status" });
    EXPECT_EQ(run.waitExit(kStepWithin), 0) << run.report();
    EXPECT_EQ(run.out(), juce::String(c.says)) << run.report();
    EXPECT_TRUE(run.requests().empty()) << run.report();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FirmwareStatusSystem,
    ::testing::Values(StatusCase { "Older", { "--version", "1.2" }, "Q480: firmware 1.2, this software is made for 1.3; update it with: q480ctl firmware update\n" },
                      StatusCase { "Newer", { "--version", "2.0" }, "Q480: firmware 2.0, this software is made for 1.3; update it with: q480ctl firmware update\n" },
                      StatusCase { "Current", { "--version", "1.3" }, "Q480: firmware 1.3, up to date\n" },
                      StatusCase { "WaitingForFirmware",
                                   { "--dfu" },
                                   "Q480: in its firmware-upgrade mode, waiting for firmware; update it with: q480ctl firmware update\n" }),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST(FirmwareStatusSystemJson, SaysWhereTheAnswerCameFrom)
{
    HostRun run;
    run.start({ "--version", "1.2" }, { Q480CTL_EXECUTABLE, "--json", "firmware", "status" });
    ASSERT_EQ(run.waitExit(kStepWithin), 0) << run.report();
    const auto json = juce::JSON::parse(run.out());
    EXPECT_EQ(json["firmware"].toString(), "1.2");
    EXPECT_EQ(bool(json["matches"]), false);
    EXPECT_EQ(json["expected"].toString(), "1.3");
    EXPECT_EQ(json["via"].toString(), "device");
}
