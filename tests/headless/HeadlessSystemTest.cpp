// SPDX-License-Identifier: GPL-3.0-or-later
// The real control panel with no display, and q480ctl, against the virtual
// Q480 at the kernel boundary (umockdev): a plain start without DISPLAY runs
// headless, sends the stored record on every plug, answers q480ctl, follows
// an unplug and a replug and saves on SIGTERM; q480ctl with no panel and no
// display starts one; --headless makes no X connection even where DISPLAY
// names a server; a start with a display opens the running panel's window
// there.
#include "DemoTestSupport.h"
#include "RunProgram.h"
#include "SocketPeer.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using Report = VirtualQ480Hid::Report;
using namespace std::chrono_literals;

// How long the panel may take to come up (its instance socket), to end after
// SIGTERM, and to find and open a plugged device.
constexpr auto panelStartLimit = 20s;
constexpr auto panelEndLimit = 10s;
constexpr auto arrivalLimit = 30s;

// How long a q480ctl or a panel start run to its end may take.
constexpr auto runLimit = 60s;

struct Finished
{
    int exitCode = -1;
    juce::String out, err;
};

class Headless : public ::testing::Test
{
protected:
    VirtualQ480Rig rig { 1, 3 };
    DemoSession session { rig.folder(), rig.folder() + "/config" };
    juce::File work { juce::String(rig.folder()) + "/work" };
    std::unique_ptr<q480test::ChildProgram> panel;

    void SetUp() override
    {
        ASSERT_TRUE(VirtualQ480Rig::preloadActive()) << "run under the umockdev preload";
        // A panel q480ctl starts outlives q480ctl: it becomes our child.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        work.createDirectory();
    }

    void TearDown() override
    {
        // The panel started here, then one that q480ctl started.
        if (panel != nullptr)
            panel->stop(SIGTERM, panelEndLimit);
        if (const pid_t other = socketPeer(); other > 0)
            endPanel(other);
        session.stop();
    }

    static int endPanel(pid_t pid)
    {
        kill(pid, SIGTERM);
        int status = 0;
        if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, panelEndLimit))
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string socketPath() const { return session.runtimeDir() + "/Q480 Control Panel.socket"; }

    // The process that serves the panel's socket, 0 when none does.
    pid_t socketPeer() const { return q480test::socketPeer(socketPath()); }

    // The session's environment; DISPLAY as given (empty: unset).
    std::vector<std::string> environment(const juce::String& display) const
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string kv = *e;
            const auto key = kv.substr(0, kv.find('='));
            if (key != "XDG_CONFIG_HOME" && key != "XDG_RUNTIME_DIR" && key != "XDG_CACHE_HOME"
                && key != "PIPEWIRE_RUNTIME_DIR" && key != "DISPLAY" && key != "WAYLAND_DISPLAY")
                env.push_back(kv);
        }
        env.push_back("XDG_CONFIG_HOME=" + session.configHome());
        env.push_back("XDG_CACHE_HOME=" + rig.folder() + "/cache");
        env.push_back("XDG_RUNTIME_DIR=" + session.runtimeDir());
        env.push_back("PIPEWIRE_RUNTIME_DIR=" + session.runtimeDir());
        if (display.isNotEmpty())
            env.push_back(("DISPLAY=" + display).toStdString());
        return env;
    }

    // Starts a program with its output in work/<name>.out and .err.
    std::unique_ptr<q480test::ChildProgram> spawn(const char* program, const juce::StringArray& args,
                                                  const juce::String& display, const juce::String& name) const
    {
        q480test::ProgramLaunch launch;
        launch.argv = { program };
        for (auto& a : args)
            launch.argv.push_back(a.toStdString());
        launch.environment = q480test::Environment::empty().setAll(environment(display));
        launch.out = q480test::Output::file(work.getChildFile(name + ".out"));
        launch.err = q480test::Output::file(work.getChildFile(name + ".err"));
        return std::make_unique<q480test::ChildProgram>(std::move(launch));
    }

    Finished runToEnd(const char* program, const juce::StringArray& args, const juce::String& display = {},
                      const juce::String& name = "run")
    {
        Finished run;
        auto child = spawn(program, args, display, name);
        if (!child->started())
            return run;
        child->wait(runLimit);
        run.exitCode = child->exitedNormally() ? child->status() : -1;
        run.out = work.getChildFile(name + ".out").loadFileAsString();
        run.err = work.getChildFile(name + ".err").loadFileAsString();
        return run;
    }

    Finished ctl(const juce::StringArray& args) { return runToEnd(Q480CTL_EXECUTABLE, args); }

    // The panel as a service or a login would start it, DISPLAY unset.
    void startPanel(const juce::StringArray& args = {}, const juce::String& display = {})
    {
        panel = spawn(Q480_PANEL_EXECUTABLE, args, display, "panel");
        ASSERT_TRUE(panel->started());
        ASSERT_TRUE(eventually([&] { return socketPeer() == panel->id(); }, panelStartLimit))
            << work.getChildFile("panel.err").loadFileAsString();
    }

    std::vector<Report> takeReports()
    {
        auto r = rig.model().receivedReports();
        rig.model().clearReceivedReports();
        return r;
    }

    // Settings as an earlier run of this version left them.
    void storeSettings(const juce::StringPairArray& values) const
    {
        juce::XmlElement root("PROPERTIES");
        for (int i = 0; i < values.size(); ++i)
        {
            auto* v = root.createNewChildElement("VALUE");
            v->setAttribute("name", values.getAllKeys()[i]);
            v->setAttribute("val", values.getAllValues()[i]);
        }
        auto* version = root.createNewChildElement("VALUE");
        version->setAttribute("name", "CurrentVersion");
        version->setAttribute("val", "1.3.0.0");
        const juce::File file(session.settingsFile());
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(root.writeTo(file));
    }

    // The names of the windows on an X display (xwininfo's tree), asked from
    // outside the testbed.
    static juce::String windowNames(const juce::String& display)
    {
        q480test::ProgramLaunch launch;
        launch.argv = { "xwininfo", "-display", display.toStdString(), "-root", "-tree" };
        launch.environment.withoutPreload();
        launch.out = q480test::Output::captured();
        launch.err = q480test::Output::null();
        return q480test::runProgram(std::move(launch)).output;
    }

    juce::String saved(const char* key) const
    {
        auto xml = juce::parseXML(juce::File(session.settingsFile()));
        if (xml == nullptr)
            return {};
        for (auto* value : xml->getChildIterator())
            if (value->getStringAttribute("name") == key)
                return value->getStringAttribute("val");
        return {};
    }

    // Plugs the device and waits for the arrival's record and version query.
    std::vector<Report> plugAndTakeArrival()
    {
        takeReports();
        if (!rig.plug())
            return {};
        std::vector<Report> seen;
        eventually(
            [&] {
                for (auto& r : takeReports())
                    seen.push_back(r);
                return demotest::hasVersionQuery(seen);
            },
            arrivalLimit);
        return seen;
    }
};

TEST_F(Headless, WithoutADisplayThePanelRunsAndFollowsTheDevice)
{
    juce::StringPairArray stored;
    stored.set("PAD1", "1");
    stored.set("Vol34", "60416"); // 0xEC00
    stored.set("Output", "1");
    storeSettings(stored);
    startPanel();
    EXPECT_TRUE(work.getChildFile("panel.err").loadFileAsString().contains("running headless"));

    // Every plug gets the stored record, in the arrival's order.
    const auto arrival = plugAndTakeArrival();
    EXPECT_EQ(demotest::codes(arrival), demotest::arrivalCodes);
    EXPECT_EQ(rig.model().state().pad1, 1);
    EXPECT_EQ(rig.model().state().vol34, 0xEC00);
    EXPECT_EQ(rig.model().state().output, 1);

    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("connected, firmware 1.3"); }, arrivalLimit));
    std::this_thread::sleep_for(1s); // the arrival's version queries pass
    takeReports();
    const auto set = ctl({ "set", "pad2", "on" });
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 7, 0, 1 } }));
    const auto get = ctl({ "get", "pad2" });
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "on\n");

    // Unplugged: q480ctl is told; plugged again: the record with the change.
    rig.unplug();
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out == "Q480: not connected\n"; }, arrivalLimit));
    const auto again = plugAndTakeArrival();
    EXPECT_EQ(demotest::codes(again), demotest::arrivalCodes);
    EXPECT_EQ(rig.model().state().pad2, 1);
    EXPECT_EQ(rig.model().state().pad1, 1);

    // A change just made reaches the file through the quit signal, well
    // inside the store's own delay.
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("connected"); }, arrivalLimit));
    ASSERT_EQ(ctl({ "set", "vol12", "-20dB" }).exitCode, 0);
    EXPECT_EQ(panel->stop(SIGTERM, panelEndLimit), 0);
    panel.reset();
    EXPECT_EQ(saved("Vol12"), juce::String(0xEC00));
    EXPECT_EQ(saved("PAD2"), "1");
}

TEST_F(Headless, CtlWithNoPanelAndNoDisplayStartsOne)
{
    ASSERT_TRUE(rig.plug());
    ASSERT_EQ(socketPeer(), 0);
    const auto status = ctl({ "status" });
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_TRUE(status.err.contains("headless")) << status.err;
    EXPECT_GT(socketPeer(), 0);
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("connected, firmware 1.3"); }, arrivalLimit));
    std::this_thread::sleep_for(1s);
    takeReports();
    const auto set = ctl({ "set", "hpf1", "on" });
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 8, 0, 1 } }));
}

// An X display of nobody: a listening socket where a client of display :N
// connects first on Linux (the abstract name). Nothing answers; a connection
// attempt is what the test looks for.
class FakeXDisplay
{
public:
    FakeXDisplay()
    {
        for (int n = 4000 + int(getpid() % 1000); n < 6000 && fd < 0; n += 7)
        {
            const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
            std::memcpy(address.sun_path + 1, name.c_str(), name.size());
            const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(s, 8) == 0)
            {
                fd = s;
                display = ":" + juce::String(n);
            }
            else
                close(s);
        }
    }
    ~FakeXDisplay()
    {
        if (fd >= 0)
            close(fd);
    }
    bool connectionAttempted() const
    {
        pollfd p { fd, POLLIN, 0 };
        return poll(&p, 1, 0) > 0;
    }
    int fd = -1;
    juce::String display;
};

TEST_F(Headless, HeadlessMakesNoXConnection)
{
    const FakeXDisplay x;
    ASSERT_GE(x.fd, 0);
    startPanel({ "--headless" }, x.display);
    const auto arrival = plugAndTakeArrival();
    EXPECT_EQ(demotest::codes(arrival), demotest::arrivalCodes);
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("connected, firmware 1.3"); }, arrivalLimit));
    EXPECT_FALSE(x.connectionAttempted()) << "the headless panel connected to DISPLAY " << x.display;
}

// A desktop session starts the panel while a headless one runs: the running
// process becomes the windowed panel on that display (same process, the
// device opened again with the user's settings).
TEST_F(Headless, AStartWithADisplayOpensTheRunningPanelsWindowThere)
{
    demotest::XServer x;
    ASSERT_GT(x.pid, 0) << "Xvfb did not start";
    startPanel();
    ASSERT_TRUE(plugAndTakeArrival().size() > 0);
    ASSERT_TRUE(eventually([&] { return ctl({ "set", "pad2", "on" }).exitCode == 0; }, arrivalLimit));

    takeReports();
    const auto windowed = runToEnd(Q480_PANEL_EXECUTABLE, {}, x.display, "windowed");
    EXPECT_EQ(windowed.exitCode, 0) << windowed.err;
    EXPECT_EQ(socketPeer(), panel->id()) << "another process serves the panel now";
    EXPECT_TRUE(eventually([&] { return windowNames(x.display).contains("\"Q480 Control Panel\""); }, arrivalLimit))
        << windowNames(x.display);
    // The windowed panel opened the device again and sent the saved record.
    std::vector<Report> seen;
    EXPECT_TRUE(eventually(
        [&] {
            for (auto& r : takeReports())
                seen.push_back(r);
            return demotest::hasVersionQuery(seen);
        },
        arrivalLimit));
    EXPECT_EQ(demotest::codes(seen), demotest::arrivalCodes);
    EXPECT_TRUE(work.getChildFile("panel.err").loadFileAsString().contains("opening the window on display"));
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("connected, firmware 1.3"); }, arrivalLimit));
    EXPECT_EQ(ctl({ "get", "pad2" }).out, "on\n");
    // It is the windowed panel now: a SIGTERM still ends it cleanly.
    EXPECT_EQ(panel->stop(SIGTERM, panelEndLimit), 0);
    panel.reset();
}
} // namespace

namespace
{
// Where a user without a window sees a mismatch: q480ctl status, and the
// panel's standard error (the journal, for a service).
TEST_F(Headless, AFirmwareMismatchIsToldWithoutAWindow)
{
    rig.setFirmwareVersion(1, 2);
    startPanel();
    ASSERT_TRUE(rig.plug());
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("connected, firmware 1.2"); }, arrivalLimit));
    const auto status = ctl({ "status" });
    EXPECT_TRUE(status.out.contains("firmware mismatch: this software is made for firmware 1.3")) << status.out;
    EXPECT_EQ(bool(juce::JSON::parse(ctl({ "--json", "status" }).out)["firmwareMismatch"]), true);
    // The panel's own check, a few seconds after the arrival.
    EXPECT_TRUE(eventually(
        [&] { return work.getChildFile("panel.err").loadFileAsString().contains("runs firmware 1.2"); }, arrivalLimit))
        << work.getChildFile("panel.err").loadFileAsString();
}
} // namespace
