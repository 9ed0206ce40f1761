// SPDX-License-Identifier: GPL-3.0-or-later
// The real q480-dfu-loader under umockdev and a private Xvfb against the virtual Q480:
// the test host owns the testbed and the device, the loader runs unchanged
// inside it. The test reads the loader's standard error and the host's log
// of bus events and device requests, and presses the window's button with
// X input (xdotool). The system bus is a private one, with a stand-in logind
// for the sleep inhibitor lock, or none at all.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <ostream>
#include <vector>
#include "PrivateBus.h"
#include "RunProgram.h"
#include "StandInLogind.h"
#include "TempFolder.h"
#include "Waiting.h"
#include "XServer.h"

namespace
{
struct Request
{
    int type, request, value, index, length;
};

class LoaderRun
{
public:
    LoaderRun(const std::vector<std::string>& hostOptions, const std::vector<std::string>& loaderArgs)
    {
        // The loader allows one instance per user (a lock in the user's
        // runtime folder), and every run is the same user: runs take turns,
        // also across test processes run in parallel.
        instanceLock = open("/tmp/q480-loader-system-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (instanceLock >= 0)
            flock(instanceLock, LOCK_EX);

        dir = q480test::makeTempFolder("q480-system");
        dir.createDirectory();
        control = dir.getChildFile("control").getFullPathName().toStdString();
        mkfifo(control.c_str(), 0600);
        logFile = dir.getChildFile("host.log");
        errFile = dir.getChildFile("loader.err");

        std::vector<std::string> args { Q480_USB_TESTHOST, "--log", logFile.getFullPathName().toStdString(), "--control", control };
        args.insert(args.end(), hostOptions.begin(), hostOptions.end());
        args.push_back("--");
        args.push_back(Q480_DFU_LOADER);
        args.insert(args.end(), loaderArgs.begin(), loaderArgs.end());

        // A private X server without a window manager for each run: the
        // window sits where the loader puts it, so clicks land where JUCE
        // expects them, and runs never share a screen. DISPLAY names it, for
        // the loader and for xdotool.
        xServer = std::make_unique<q480test::XServer>("1024x768x24");
        start = juce::Time::getMillisecondCounterHiRes();
        q480test::ProgramLaunch launch;
        launch.argv = args;
        launch.environment.set("TMPDIR", dir.getFullPathName().toStdString());
        launch.out = q480test::Output::null();
        launch.err = q480test::Output::file(errFile);
        host = std::make_unique<q480test::ChildProgram>(std::move(launch));
        note("loader started");
    }

    // Adds a time-stamped step to the run's time line (shown on failure).
    void note(const juce::String& what)
    {
        timeline << juce::String((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0, 2) << " s  " << what << "\n";
    }

    // Everything known about the run, for a failure message.
    juce::String report() const
    {
        return "time line:\n" + timeline + "loader stderr:\n" + errFile.loadFileAsString() + "host log:\n" + logFile.loadFileAsString();
    }

    ~LoaderRun()
    {
        if (host != nullptr)
            host->stop(SIGTERM, std::chrono::seconds(20));
        host.reset();
        xServer.reset();
        dir.deleteRecursively();
        if (instanceLock >= 0)
            close(instanceLock);
    }

    static juce::StringArray lines(const juce::File& f)
    {
        auto text = f.loadFileAsString();
        if (text.endsWithChar('\n'))
            text = text.dropLastCharacters(1);
        return juce::StringArray::fromLines(text);
    }
    juce::StringArray errLines() const { return lines(errFile); }
    juce::StringArray logLines() const { return lines(logFile); }

    int count(const juce::StringArray& lines, const juce::String& text) const
    {
        int n = 0;
        for (auto& l : lines)
            n += l.contains(text) ? 1 : 0;
        return n;
    }

    // Lets the loader run for `span`, for a check that something does not
    // happen in it. Its window notices no click in the meantime.
    void letRun(std::chrono::milliseconds span)
    {
        std::this_thread::sleep_for(span);
        note("ran on for " + juce::String(int(span.count())) + " ms");
    }

    // Waits until the loader has made `passes` more bus scans than now.
    bool waitForPasses(int passes, int timeoutMs = 20000)
    {
        const int target = count(errLines(), "Discover current connected USB devices...") + passes;
        return eventually([&] { return count(errLines(), "Discover current connected USB devices...") >= target; }, std::chrono::milliseconds(timeoutMs));
    }

    bool waitForErr(const juce::String& text, int times = 1, int timeoutMs = 30000)
    {
        const bool seen = eventually([&] { return count(errLines(), text) >= times; }, std::chrono::milliseconds(timeoutMs));
        note((seen ? "stderr: " : "not on stderr: ") + text);
        return seen;
    }

    bool waitForLog(const juce::String& text, int times = 1, int timeoutMs = 30000)
    {
        const bool seen = eventually([&] { return count(logLines(), text) >= times; }, std::chrono::milliseconds(timeoutMs));
        note((seen ? "host log: " : "not in host log: ") + text);
        return seen;
    }

    // The loader's 400 x 200 window, or empty when none is on screen.
    static juce::String findWindow()
    {
        for (auto& w : juce::StringArray::fromLines(runProgram({ "xdotool", "search", "--name", "Q480 DFU loader" }).output.trim()))
            if (w.isNotEmpty() && runProgram({ "xdotool", "getwindowgeometry", "--shell", w }).output.contains("WIDTH=400\nHEIGHT=200"))
                return w;
        return {};
    }

    // Waits for the loader's window. The start-up of a program under the
    // preload and a fresh X server is what a loaded machine slows most, so it
    // has its own bound, apart from the steps that follow. Fails at once when
    // the loader has ended first.
    bool waitForWindow()
    {
        bool ended = false;
        const bool shown = eventually([&] {
            if (!host->running())
            {
                ended = true;
                return true;
            }
            return findWindow().isNotEmpty();
        },
                                      std::chrono::minutes(1));
        if (ended)
            note("the loader ended before its window appeared, exit " + juce::String(host->status()));
        else
            note(shown ? "window on screen" : "no window after 60 s");
        return shown && !ended;
    }

    // Clicks the middle of the window's button (x 75..325, y 20..54 inside
    // the content), once the loader's window is on screen.
    bool clickButton()
    {
        if (!waitForWindow())
            return false;
        juce::String window;
        eventually([&] { return (window = findWindow()).isNotEmpty(); }, std::chrono::seconds(20)); // /check recreates the window once
        if (window.isEmpty())
            return false;
        const bool clicked = runProgram({ "xdotool", "mousemove", "--window", window, "200", "37", "click", "1" }).exitCode == 0;
        note(clicked ? "clicked" : "click failed");
        return clicked;
    }

    // Clicks until `effect` shows (the button is enabled one tick after the
    // device is seen, which a loaded machine may delay), at most 20 s once
    // the window is on screen.
    template <typename F>
    bool clickUntil(F effect)
    {
        if (!waitForWindow())
            return false;
        const bool done = eventually([&] { return clickButton() && eventually(effect, std::chrono::milliseconds(1500)); }, std::chrono::seconds(20));
        note(done ? "click took effect" : "no effect of the clicks after 20 s");
        return done;
    }

    void send(const std::string& command)
    {
        const int fd = open(control.c_str(), O_WRONLY | O_NONBLOCK); // the host holds the FIFO open
        const std::string line = command + "\n";
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
        close(fd);
    }

    // Exit code of the host (= the loader's), or -1 after the time-out.
    int waitExit(int timeoutMs)
    {
        const bool wasRunning = host->running();
        const int status = host->wait(std::chrono::milliseconds(timeoutMs));
        if (status >= 0 && wasRunning)
            end = juce::Time::getMillisecondCounterHiRes();
        return status;
    }

    int terminate()
    {
        host->signal(SIGTERM);
        return waitExit(20000);
    }

    std::vector<Request> requests() const
    {
        std::vector<Request> r;
        for (auto& l : logLines())
            if (l.startsWith("request "))
            {
                auto t = juce::StringArray::fromTokens(l, " ", "");
                r.push_back({ t[1].getHexValue32(), t[2].getHexValue32(), t[3].getHexValue32(), t[4].getHexValue32(), t[5].getHexValue32() });
            }
        return r;
    }

    juce::StringArray diagnosticLines() const
    {
        juce::StringArray out;
        for (auto& l : errLines())
            if (l != "Discover current connected USB devices...")
                out.add(l);
        return out;
    }

    std::unique_ptr<q480test::XServer> xServer;
    int instanceLock = -1;
    juce::String timeline;
    juce::File dir, logFile, errFile;
    std::string control;
    std::unique_ptr<q480test::ChildProgram> host; // the test host, which runs the loader
    double start = 0, end = 0;
};
} // namespace

TEST(LoaderSystem, UpdatesADeviceFromConnectionToTheNewVersionAndEnds)
{
    // What the host had logged when the loader took its sleep inhibitor lock
    // and when it let go of it.
    PrivateBus systemBus("system");
    ASSERT_TRUE(systemBus.started());
    ScopedEnv systemBusAddress("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address);
    StandInLogind logind(systemBus.address.toStdString());
    ASSERT_TRUE(logind.started());
    std::mutex seenLock;
    juce::String logWhenTaken, logWhenReleased;
    const juce::File* hostLog = nullptr;
    logind.onTaken = [&] {
        std::lock_guard<std::mutex> g(seenLock);
        logWhenTaken = hostLog != nullptr ? hostLog->loadFileAsString() : "<no log>";
    };
    logind.onReleased = [&] {
        std::lock_guard<std::mutex> g(seenLock);
        logWhenReleased = hostLog != nullptr ? hostLog->loadFileAsString() : "<no log>";
    };

    LoaderRun run({ "--version", "1.2" }, {});
    {
        std::lock_guard<std::mutex> g(seenLock);
        hostLog = &run.logFile;
    }
    ASSERT_TRUE(run.clickUntil([&] { return run.count(run.logLines(), "depart") > 0; })) // the reset into DFU mode
        << run.report();
    ASSERT_TRUE(run.waitForLog("17c8:700b 4 1.3", 1, 60000)) << run.diagnosticLines().joinIntoString("\n") << "\n"
                                                             << run.logFile.loadFileAsString();
    const double back = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ(run.waitExit(60000), 0) << run.errFile.loadFileAsString();
    // "Done..." stays on screen for 4 s before the program ends.
    EXPECT_GE(run.end - back, 4000.0 - 50.0);

    // The loader's diagnostic lines, in order (the empty first line is the empty command line).
    EXPECT_EQ(run.diagnosticLines().joinIntoString("|"),
              "|... DFU firmware upgrade device opened|... Downloading image to device||... Download complete|Tasked finshed with 0");

    const auto log = run.logLines();
    // Run time at 1.2, DFU mode, then run time at 1.3, each with a new address.
    juce::StringArray arrivals;
    for (auto& l : log)
        if (l.startsWith("arrive"))
            arrivals.add(l);
    ASSERT_EQ(arrivals.size(), 3) << log.joinIntoString("\n");
    EXPECT_TRUE(arrivals[0].startsWith("arrive 1 17c8:700b 2 1.2"));
    EXPECT_TRUE(arrivals[1].startsWith("arrive 1 17c8:700d 3 "));
    EXPECT_TRUE(arrivals[2].startsWith("arrive 1 17c8:700b 4 1.3"));

    const auto req = run.requests();
    std::vector<Request> dfu;
    int resetsIntoDfu = 0;
    for (auto& r : req)
    {
        if (r.request == 0xF2)
        {
            ++resetsIntoDfu;
            if (resetsIntoDfu == 1)
            {
                EXPECT_EQ(r.index, 3); // the run-time DFU interface
            }
        }
        else
            dfu.push_back(r);
    }
    EXPECT_GE(resetsIntoDfu, 1);
    ASSERT_EQ(dfu.size(), 2u * 724 + 3);
    for (int n = 0; n < 724; ++n)
    {
        const auto& d = dfu[std::size_t(2 * n)];
        const auto& s = dfu[std::size_t(2 * n + 1)];
        ASSERT_TRUE(d.type == 0x21 && d.request == 1 && d.value == n && d.index == 0 && d.length == 64) << "block " << n;
        ASSERT_TRUE(s.type == 0xA1 && s.request == 3 && s.length == 6) << "status " << n;
    }
    EXPECT_TRUE(dfu[1448].request == 1 && dfu[1448].value == 0 && dfu[1448].length == 0);
    EXPECT_EQ(dfu[1449].request, 3);
    EXPECT_TRUE(dfu[1450].type == 0x21 && dfu[1450].request == 0xF3 && dfu[1450].index == 0);

    // The lock: taken before the reset into DFU mode, held through the
    // download, let go once the device was back with its new version.
    ASSERT_EQ(logind.given().size(), 1u);
    EXPECT_EQ(logind.given()[0].what, "sleep:shutdown:idle");
    EXPECT_EQ(logind.given()[0].mode, "block");
    EXPECT_TRUE(logind.allReleased());
    std::lock_guard<std::mutex> g(seenLock);
    EXPECT_TRUE(logWhenTaken.contains("arrive 1 17c8:700b 2 1.2") && !logWhenTaken.contains("depart")) << logWhenTaken;
    EXPECT_TRUE(logWhenReleased.contains("arrive 1 17c8:700b 4 1.3")) << logWhenReleased;
}

// A click the window took would have the search ask for the reset on the
// window's second tick after it (ticks are 500 ms apart). While the window
// waits for the click the search does not scan on its ticks, so the time is
// the only measure: three ticks.
constexpr auto kClickWouldHaveActed = std::chrono::milliseconds(1500);

TEST(LoaderSystem, DeviceAlreadyUpToDateCannotBeUpdated)
{
    LoaderRun run({ "--version", "1.3" }, {});
    // Clicks before and after the device has been seen; any that counted
    // would lead to a reset request within a tick or two.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(run.clickButton()) << run.report();
        run.letRun(kClickWouldHaveActed);
    }
    run.terminate();
    for (auto& r : run.requests())
        EXPECT_NE(r.request, 0xF2);
    EXPECT_EQ(run.count(run.logLines(), "depart"), 0);
}

// The mode never starts an update: not by a click where the update button
// would be, nor from the keyboard: after the click, Tab one to four times to
// reach every control in the focus order, then Return and Space.
TEST(LoaderSystem, ProvideEnableDeviceModeStartsNoUpdateFromMouseOrKeyboard)
{
    LoaderRun run({ "--version", "1.2" }, { "/provideEnableDevice" });
    for (int tabs = 1; tabs <= 4; ++tabs)
    {
        ASSERT_TRUE(run.clickButton()) << run.errFile.loadFileAsString() << runProgram({ "xwininfo", "-root", "-tree" }).output; // the enable button sits where the update button would
        juce::StringArray keys { "xdotool", "key", "--delay", "50" };
        for (int i = 0; i < tabs; ++i)
            keys.add("Tab");
        keys.addArray({ "Return", "space" });
        ASSERT_EQ(runProgram(keys).exitCode, 0);
        run.note(juce::String(tabs) + " Tab, Return, Space");
        run.letRun(kClickWouldHaveActed);
    }
    run.terminate();
    EXPECT_EQ(run.errLines()[0], "/provideEnableDevice");
    for (auto& r : run.requests())
        EXPECT_NE(r.request, 0xF2);
    EXPECT_EQ(run.count(run.logLines(), "depart"), 0);
}

// Without a system bus (no lock can be taken) the update goes on.
TEST(LoaderSystem, UnplugDuringDownloadFailsThenRecoversThroughReplugAndUpdates)
{
    const auto nowhere = q480test::makeTempFolder("q480-no-bus");
    ScopedEnv systemBusAddress("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + nowhere.getChildFile("bus").getFullPathName());
    LoaderRun run({ "--version", "1.2", "--unplug-at-block", "300" }, { "/check" });
    ASSERT_TRUE(run.clickUntil([&] { return run.count(run.logLines(), "depart") > 0; })) << run.report();
    ASSERT_TRUE(run.waitForErr("Tasked finshed with 6")) << run.report();
    EXPECT_EQ(run.count(run.errLines(), "Download failed at block 300"), 1);
    EXPECT_EQ(run.count(run.errLines(), "... Download complete"), 0);

    // Recovery sees the device gone, then it comes back (still in DFU mode:
    // its image is incomplete) and the machine starts afresh.
    ASSERT_TRUE(run.waitForPasses(6)) << run.report();
    run.send("replug");
    ASSERT_TRUE(run.waitForLog("arrive 1 17c8:700d", 2)) << run.report();
    // The update button is enabled again once the device is seen: click until the download starts.
    ASSERT_TRUE(run.clickUntil([&] { return run.count(run.errLines(), "... DFU firmware upgrade device opened") >= 2; })) << run.report();
    ASSERT_EQ(run.waitExit(60000), 0) << run.report();
    EXPECT_EQ(run.count(run.errLines(), "Tasked finshed with 0"), 1);
    EXPECT_TRUE(run.logLines().joinIntoString("\n").contains("17c8:700b 5 1.3"));
    EXPECT_TRUE(run.errFile.loadFileAsString().contains("Q480-DFU-loader: the system may sleep or shut down during the update: "))
        << run.errFile.loadFileAsString();
    nowhere.deleteRecursively();
}

namespace
{
// A device that fails the update in its own way, and what the loader writes
// when it sees the failure.
struct FaultyDevice
{
    const char* name;
    std::vector<std::string> hostOptions;
    const char* failureLine; // on standard error, after which the attempt has failed
    int downloadsDone;       // "Tasked finshed with 0" lines over the whole run
};

void PrintTo(const FaultyDevice& d, std::ostream* os)
{
    *os << d.name;
}

// Bounds of the journey: seeing the failure takes the download's own bounds
// (a request that is never answered, the wait for the device to leave DFU
// mode) plus a loaded machine's slowness; the progress window closes once the
// download has ended.
constexpr int kFailureSeenWithinMs = 90000;
constexpr auto kProgressWindowGoneWithin = std::chrono::seconds(20);

class LoaderFaultSystem : public ::testing::TestWithParam<FaultyDevice>
{
};

// Visible windows named like the download's progress window.
bool progressWindowShown()
{
    const auto out = runProgram({ "xdotool", "search", "--onlyvisible", "--name", "Q480 firmware update" }).output;
    for (auto& line : juce::StringArray::fromLines(out))
        if (line.trim().isNotEmpty() && line.trim().containsOnly("0123456789"))
            return true;
    return false;
}
} // namespace

// The update fails, is never reported as done, the progress window goes, and
// the way out the loader shows works: unplug, plug in again, click; the second
// attempt updates the device and the loader ends.
TEST_P(LoaderFaultSystem, FailedUpdateIsNeverDoneAndRecoversThroughUnplugReplugAndClick)
{
    const auto& c = GetParam();
    std::vector<std::string> options { "--version", "1.2" };
    options.insert(options.end(), c.hostOptions.begin(), c.hostOptions.end());
    LoaderRun run(options, {});
    ASSERT_TRUE(run.clickUntil([&] { return run.count(run.logLines(), "depart") > 0; })) << run.report();
    ASSERT_TRUE(run.waitForErr(c.failureLine, 1, kFailureSeenWithinMs)) << run.report();
    EXPECT_EQ(run.count(run.errLines(), "... Download complete"), c.downloadsDone) << run.report(); // never done when it failed
    EXPECT_TRUE(eventually([] { return !progressWindowShown(); }, kProgressWindowGoneWithin)) << run.report();

    // The loader asks for the device to be unplugged and plugged in again.
    run.send("unplug");
    ASSERT_TRUE(run.waitForLog("depart 1", c.downloadsDone + 2)) << run.report(); // the reset into DFU mode, each restart, the unplug
    ASSERT_TRUE(run.waitForPasses(6)) << run.report();
    const int dfuArrivals = run.count(run.logLines(), "arrive 1 17c8:700d");
    run.send("replug");
    ASSERT_TRUE(run.waitForLog("arrive 1 17c8:700d", dfuArrivals + 1)) << run.report(); // still in DFU mode: the image was not taken
    ASSERT_TRUE(run.clickUntil([&] { return run.count(run.errLines(), "... DFU firmware upgrade device opened") >= 2; })) << run.report();
    ASSERT_EQ(run.waitExit(60000), 0) << run.report();
    EXPECT_EQ(run.count(run.errLines(), "Tasked finshed with 0"), c.downloadsDone + 1) << run.report();
    juce::StringArray arrivals;
    for (auto& l : run.logLines())
        if (l.startsWith("arrive"))
            arrivals.add(l);
    EXPECT_TRUE(arrivals[arrivals.size() - 1].startsWith("arrive 1 17c8:700b ") && arrivals[arrivals.size() - 1].endsWith(" 1.3"))
        << run.report();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LoaderFaultSystem,
    ::testing::Values(
        // Lost the first 100 blocks and says so only by its state (dfuIDLE, status OK).
        FaultyDevice { "LostBlocks", { "--idle-at-block", "100" }, "Tasked finshed with 9", 0 },
        // Stops answering at block 100.
        FaultyDevice { "RequestNeverAnswered", { "--silent-from-block", "100" }, "Tasked finshed with 8", 0 },
        // Takes the whole image, then comes back in DFU mode.
        FaultyDevice { "BackInDfuMode", { "--reboots-into-dfu", "1" }, "in DFU mode after the download", 1 }),
    [](const ::testing::TestParamInfo<FaultyDevice>& info) { return std::string(info.param.name); });
