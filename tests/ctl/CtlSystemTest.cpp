// SPDX-License-Identifier: GPL-3.0-or-later
// q480ctl against the real panel and the virtual Q480 at the kernel boundary
// (umockdev): with no panel running q480ctl starts one; a change reaches the
// device and the panel's picture; the device's knob shows in status; presets
// round trip; bad arguments and files send nothing.
#include "DemoTestSupport.h"
#include "PanelRequest.h"
#include "RunProgram.h"
#include "SocketPeer.h"
#include "platform/InstanceChannel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using Report = VirtualQ480Hid::Report;

// One run of q480ctl, a panel it starts included.
constexpr auto ctlLimit = std::chrono::seconds(30);

// An exitCode of -1 means that q480ctl did not start or was ended by a signal; a normal exit gives
// 0 to 255, so the two cannot be confused.
struct CtlRun
{
    int exitCode = -1;
    juce::String out, err;
};

class CtlSystem : public ::testing::Test
{
protected:
    demotest::XServer x;
    // Firmware 1.3, the version the tests look for in the status text.
    VirtualQ480Rig rig { 1, 3 };
    DemoSession session { rig.folder(), rig.folder() + "/config" };
    juce::File work { juce::String(rig.folder()) + "/work" };

    void SetUp() override
    {
        ASSERT_TRUE(VirtualQ480Rig::preloadActive()) << "run under the umockdev preload";
        ASSERT_GT(x.pid, 0) << "Xvfb did not start";
        // The panel q480ctl starts outlives q480ctl: it becomes our child, so
        // the test can end it.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // ctl() opens its output files in this folder, and opening can create a file but not its
        // folder.
        work.createDirectory();
    }

    // Also runs after a failed assertion, so a panel is not left behind. The panel is found
    // through its socket in the session's runtime folder, so this comes before the session is
    // stopped.
    void TearDown() override
    {
        // The panel that q480ctl started: the one at the socket's other end.
        if (const pid_t pid = panelPid(); pid > 0)
        {
            kill(pid, SIGTERM);
            // Polls without blocking, which gives the panel ten seconds to quit by itself before
            // SIGKILL. Waiting on it works only because SetUp made this process the subreaper.
            if (!eventually([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(10)))
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        session.stop();
    }

    pid_t panelPid() const { return peerPid(session.runtimeDir() + "/Q480 Control Panel.socket"); }

    static pid_t peerPid(const std::string& path) { return q480test::socketPeer(path); }

    // Runs q480ctl as a user would, in the session's folders.
    // Starts q480ctl as a user would, in the session's folders, its output
    // to the two files; `extraEnv` is set over that.
    std::unique_ptr<q480test::ChildProgram> startCtl(const juce::StringArray& args, const juce::String& display, const juce::File& out,
                                                     const juce::File& err, const juce::StringPairArray& extraEnv = {})
    {
        q480test::ProgramLaunch launch;
        launch.environment.set("XDG_CONFIG_HOME", session.configHome())
            // The panel also locks its name in the cache folder: a private
            // one, so that a panel of another test running meanwhile is not
            // this one's.
            .set("XDG_CACHE_HOME", rig.folder() + "/cache")
            .set("XDG_RUNTIME_DIR", session.runtimeDir())
            .set("PIPEWIRE_RUNTIME_DIR", session.runtimeDir())
            .set("DISPLAY", (display.isEmpty() ? x.display : display).toStdString());
        for (int i = 0; i < extraEnv.size(); ++i)
            launch.environment.set(extraEnv.getAllKeys()[i].toStdString(), extraEnv.getAllValues()[i].toStdString());
        launch.argv = { Q480CTL_EXECUTABLE };
        for (auto& a : args)
            launch.argv.push_back(a.toStdString());
        launch.out = q480test::Output::file(out);
        launch.err = q480test::Output::file(err);
        return std::make_unique<q480test::ChildProgram>(std::move(launch));
    }

    // Runs q480ctl to its end.
    CtlRun ctl(const juce::StringArray& args, const juce::String& display = {})
    {
        const auto out = work.getChildFile("out.txt"), err = work.getChildFile("err.txt");
        const auto program = startCtl(args, display, out, err);
        CtlRun run;
        if (program->wait(ctlLimit) >= 0 && program->exitedNormally())
            run.exitCode = program->status();
        run.out = out.loadFileAsString();
        run.err = err.loadFileAsString();
        return run;
    }

    // Hands over the reports received since the log was last emptied and empties it, so each check
    // sees only what its own commands caused.
    std::vector<Report> takeReports()
    {
        auto r = rig.model().receivedReports();
        rig.model().clearReceivedReports();
        return r;
    }
};

TEST_F(CtlSystem, WithNoPanelOneIsStartedAndChangesReachTheDevice)
{
    ASSERT_TRUE(rig.plug());
    // With a panel already there, the status call below would prove nothing about starting one.
    ASSERT_EQ(panelPid(), 0) << "a panel runs already";

    const auto status = ctl({ "status" });
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_TRUE(status.err.contains("started the Q480 Control Panel")) << status.err;
    EXPECT_GT(panelPid(), 0);
    // The panel opens the device a moment after its start.
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("connected, firmware 1.3"); }, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::seconds(2)); // let the arrival's version query pass
    // Drops the settings the panel sent on arrival, so that the next check sees the pad1 change
    // alone.
    takeReports();

    const auto set = ctl({ "set", "pad1", "on" });
    EXPECT_EQ(set.exitCode, 0) << set.err;
    // A report is a code and a 16-bit value, high byte first. The whole list is compared, so one
    // change must cause exactly one report.
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 6, 0, 1 } }));
    EXPECT_EQ(rig.model().state().pad1, 1);

    EXPECT_EQ(ctl({ "set", "vol12", "-20dB" }).exitCode, 0);
    EXPECT_EQ(ctl({ "set", "output", "3+4" }).exitCode, 0);
    // -20 dB is the word 0xEC00: 0xEC is -20 as a signed byte, and the low byte is the fraction.
    // Output 3+4 is value 1 under code 10.
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 2, 0xEC, 0x00 }, { 10, 0, 1 } }));

    const auto get = ctl({ "get", "vol12" });
    EXPECT_EQ(get.exitCode, 0);
    EXPECT_EQ(get.out, "-20.0 dB (87 %)\n");
    const auto json = juce::JSON::parse(ctl({ "--json", "status" }).out);
    EXPECT_EQ(bool(json["device"]), true);
    EXPECT_EQ(json["fields"]["output"]["text"].toString(), "3+4");
    EXPECT_EQ(int(json["fields"]["pad1"]["value"]), 1);
}

TEST_F(CtlSystem, TheDevicesKnobShowsInStatus)
{
    ASSERT_TRUE(rig.plug());
    // The device's answer to the version query shows that the panel reads it.
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("firmware 1.3"); }, std::chrono::seconds(30)));
    rig.model().turnKnob(-9);
    // The expected word is read from the device model, so the test need not know how far nine
    // clicks move the volume.
    const int vol12 = rig.model().state().vol12;
    // Each try runs q480ctl again, as the panel follows the knob with a delay. The raw word is
    // compared because the printed percentage is rounded.
    ASSERT_TRUE(eventually([&] {
        return juce::JSON::parse(ctl({ "--json", "get", "vol12" }).out)["value"] == juce::var(vol12);
    },
                           std::chrono::seconds(10)))
        << ctl({ "get", "vol12" }).out << " device " << vol12;
}

TEST_F(CtlSystem, PresetsRoundTripAndBadInputSendsNothing)
{
    ASSERT_TRUE(rig.plug());
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("connected"); }, std::chrono::seconds(30)));
    ASSERT_EQ(ctl({ "set", "hpf2", "on" }).exitCode, 0);
    ASSERT_EQ(ctl({ "set", "mute34", "on" }).exitCode, 0);
    const auto file = work.getChildFile("live.q480preset");
    const auto saved = ctl({ "preset", "save", file.getFullPathName() });
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_TRUE(file.loadFileAsString().contains("HPF2=1\n"));

    ASSERT_EQ(ctl({ "set", "hpf2", "off" }).exitCode, 0);
    ASSERT_EQ(ctl({ "set", "mute34", "off" }).exitCode, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    takeReports();
    const auto loaded = ctl({ "preset", "load", file.getFullPathName() });
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    std::vector<int> codes;
    for (auto& r : takeReports())
        codes.push_back(r[0]);
    EXPECT_EQ(codes, (std::vector<int> { 6, 7, 8, 9, 17, 15, 14, 10, 2, 3, 4, 11, 12, 13 }));
    EXPECT_EQ(rig.model().state().hpf2, 1);
    EXPECT_EQ(rig.model().state().mute34, 1);

    // Refused before anything is sent: exit 2 and a message.
    const auto broken = work.getChildFile("broken.q480preset");
    broken.replaceWithText(file.loadFileAsString().replace("Output=", "Output=-9"));
    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        { { "set", "volume", "3" }, "unknown field \"volume\"" },
        { { "set", "vol12", "+6dB" }, "0dB to -127dB" },
        { { "set", "vol12", "-dB" }, "0dB to -127dB" },
        { { "set", "vol34", "--20dB" }, "0dB to -127dB" },
        { { "set", "volHP", "-2-0dB" }, "0dB to -127dB" },
        { { "set", "volHP", "-6" }, "without dB is a percentage" },
        { { "set", "output", "7" }, "1+2, 3+4 or hp" },
        { { "set", "rate", "12345" }, "rate is one of" },
        { { "preset", "load", broken.getFullPathName() }, "\"Output\" is" },
        { { "preset", "load", work.getChildFile("none.q480preset").getFullPathName() }, "no such file" },
        { { "frobnicate" }, "unknown command" },
    };
    for (const auto& c : cases)
    {
        const auto run = ctl(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args.joinIntoString(" ");
        EXPECT_TRUE(run.err.contains(c.says)) << run.err;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(takeReports().empty());
}

TEST_F(CtlSystem, NoDeviceAndNoPanelHaveTheirOwnExitCodes)
{
    // No device: status answers, a change is refused.
    const auto status = ctl({ "status" });
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(status.out, "Q480: not connected\n");
    const auto set = ctl({ "set", "pad1", "on" });
    EXPECT_EQ(set.exitCode, 3);
    EXPECT_TRUE(set.err.contains("no Q480 is connected")) << set.err;
    EXPECT_EQ(ctl({ "preset", "save", work.getChildFile("x.q480preset").getFullPathName() }).exitCode, 3);
    EXPECT_FALSE(work.getChildFile("x.q480preset").exists());

    // No panel, and a display that cannot be opened: the panel it starts
    // runs without a window and answers.
    const auto pid = panelPid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    ASSERT_TRUE(eventually([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(10)));
    const auto noDisplay = ctl({ "status" }, ":9999");
    EXPECT_EQ(noDisplay.exitCode, 0) << noDisplay.out << noDisplay.err;
    EXPECT_EQ(noDisplay.out, "Q480: not connected\n");
    EXPECT_GT(panelPid(), 0);
}
// PipeWire stopped (SIGSTOP) while the panel runs: q480ctl's rate change is
// answered (not given up waiting for the panel) and reported as failed, and
// it does not take effect when PipeWire runs again; the rate is told as
// before. Then changes work again.
TEST_F(CtlSystem, StoppedPipeWireGetsAnAnswerAndAFailedRateNeverLands)
{
    if (access("/usr/bin/pipewire", X_OK) != 0)
        GTEST_SKIP() << "pipewire is not installed";
    ASSERT_TRUE(session.startPipeWire());
    ASSERT_TRUE(rig.plug());
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("connected, firmware 1.3"); }, std::chrono::seconds(30)));
    const auto rate = [&] { return int(juce::JSON::parse(ctl({ "--json", "status" }).out)["rate"]); };
    const auto set = ctl({ "set", "rate", "44100" });
    ASSERT_EQ(set.exitCode, 0) << set.err;
    ASSERT_EQ(rate(), 44100);

    const pid_t pipewire = peerPid(session.runtimeDir() + "/pipewire-0");
    ASSERT_GT(pipewire, 0);
    ASSERT_EQ(kill(pipewire, SIGSTOP), 0);
    const auto failed = ctl({ "set", "rate", "96000" });
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    EXPECT_TRUE(failed.err.contains("96000 Hz")) << failed.err;
    EXPECT_EQ(ctl({ "status" }).exitCode, 0);
    ASSERT_EQ(kill(pipewire, SIGCONT), 0);

    // A rate the panel reads once PipeWire answers again comes after all
    // that was sent while it was stopped.
    ASSERT_TRUE(eventually([&] { return rate() > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(rate(), 44100);
    const auto again = ctl({ "set", "rate", "48000" });
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(rate(), 48000);
}

// A device with other firmware: status says so and how to update; firmware
// status answers from the panel; the update from the terminal runs while the
// panel holds off the device (q480ctl is told an update runs), and once it
// has ended the panel takes the device back at 1.3.
TEST_F(CtlSystem, FirmwareMismatchIsNamedAndTheUpdateFromTheTerminalPausesThePanel)
{
    rig.setFirmwareVersion(1, 2);
    ASSERT_TRUE(rig.plug());
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("connected, firmware 1.2"); }, std::chrono::seconds(30)));
    const auto status = ctl({ "status" });
    EXPECT_TRUE(status.out.contains("firmware mismatch: this software is made for firmware 1.3; update it with: q480ctl firmware update\n"))
        << status.out;
    const auto firmware = juce::JSON::parse(ctl({ "--json", "firmware", "status" }).out);
    EXPECT_EQ(firmware["via"].toString(), "panel");
    EXPECT_EQ(firmware["firmware"].toString(), "1.2");
    EXPECT_EQ(bool(firmware["matches"]), false);

    // No system bus: the machine's logind is not asked for a sleep lock.
    const auto out = work.getChildFile("update.out"), err = work.getChildFile("update.err");
    juce::StringPairArray noSystemBus;
    noSystemBus.set("DBUS_SYSTEM_BUS_ADDRESS", juce::String("unix:path=") + rig.folder() + "/no-bus");
    const auto update = startCtl({ "firmware", "update" }, ":none", out, err, noSystemBus);
    ASSERT_TRUE(update->started());
    // While it runs the panel takes no request.
    EXPECT_TRUE(eventually([&] { return !update->running() || ctl({ "status" }).exitCode == 5; }, std::chrono::seconds(60)));
    EXPECT_TRUE(update->running()) << out.loadFileAsString() << err.loadFileAsString();
    ASSERT_EQ(update->wait(std::chrono::seconds(120)), 0) << out.loadFileAsString() << err.loadFileAsString();
    EXPECT_TRUE(out.loadFileAsString().contains("Your upgarde was successful ...")) << out.loadFileAsString();

    // The notices that waited are handled: the device is back, at 1.3.
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("connected, firmware 1.3"); }, std::chrono::seconds(30)))
        << ctl({ "status" }).out;
    EXPECT_FALSE(ctl({ "status" }).out.contains("mismatch"));
    EXPECT_EQ(rig.firmwareMajor(), 1);
    EXPECT_EQ(rig.firmwareMinor(), 3);
}

// An update run from a terminal that ends without saying so (killed) no
// longer holds the panel once its process has gone; while it runs, another
// process's update is refused.
TEST_F(CtlSystem, AnUpdateWhoseProcessHasGoneNoLongerHoldsThePanel)
{
    ASSERT_TRUE(rig.plug());
    ASSERT_TRUE(eventually([&] { return ctl({ "status" }).out.contains("connected, firmware 1.3"); }, std::chrono::seconds(30)));
    const q480::platform::InstanceChannel::Folders folders { juce::File(session.runtimeDir()) };
    const auto ask = [&](const juce::String& request) {
        const auto r = q480::platform::InstanceChannel::request("Q480 Control Panel", request, 10000, folders);
        return PanelRequest::decodeReply(r.reply);
    };
    q480test::ProgramLaunch stand;
    stand.argv = { "sleep", "600" }; // stands in for the update's process
    q480test::ChildProgram updaterRun(std::move(stand));
    ASSERT_TRUE(updaterRun.started());
    const pid_t updater = updaterRun.id();

    const auto begun = ask(PanelRequest::encodeUpdateBegins(updater));
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->status, PanelRequest::Status::ok) << begun->message;
    EXPECT_EQ(ctl({ "status" }).exitCode, 5);
    const auto other = ask(PanelRequest::encodeUpdateBegins(getpid()));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, PanelRequest::Status::updating);
    EXPECT_EQ(ask(PanelRequest::encodeUpdateEnds(getpid()))->status, PanelRequest::Status::ok); // not the running one: no effect
    EXPECT_EQ(ctl({ "status" }).exitCode, 5);

    updaterRun.stop(SIGKILL);
    EXPECT_TRUE(eventually([&] { return ctl({ "status" }).exitCode == 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(ctl({ "status" }).out.contains("connected, firmware 1.3"));
}
} // namespace
