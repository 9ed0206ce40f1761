// SPDX-License-Identifier: GPL-3.0-or-later
// Journeys across the programs, in the demo's arrangement: the real panel and
// the real loader under the real Linux backends, the virtual Q480 at the
// kernel boundary (umockdev), a private X server with a window manager; the
// firmware update from the panel (whole and cut), the panel's notices after a
// busy spell (its process stopped with SIGSTOP while the device comes and
// goes) and after a sleep with re-enumeration (a stand-in logind on a private
// system bus).
#include "DemoTestSupport.h"
#include "RunProgram.h"
#include "PrivateBus.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <libusb.h>
#include <systemd/sd-bus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <tuple>

using namespace demotest;
using namespace std::chrono_literals;

namespace
{
// Visible top-level windows whose name contains `name`. xdotool's search
// ends with an X error when a window vanishes while it walks the tree (a
// progress window closing): then it is asked again.
juce::StringArray visibleWindows(const juce::String& name)
{
    juce::StringArray windows;
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        const auto out = runProgram({ "xdotool", "search", "--onlyvisible", "--name", name }).output;
        if (out.contains("X Error"))
            continue;
        for (auto& line : juce::StringArray::fromLines(out))
            if (line.trim().isNotEmpty() && line.trim().containsOnly("0123456789"))
                windows.add(line.trim());
        break;
    }
    return windows;
}

bool xdotool(const juce::StringArray& args)
{
    juce::StringArray command { "xdotool" };
    command.addArray(args);
    return runProgram(command).exitCode == 0;
}

constexpr const char* dialogTitle = "firmware mismatch detected";
constexpr const char* loaderTitle = "Q480 DFU loader";
constexpr const char* progressTitle = "Q480 firmware update"; // the loader's download
constexpr const char* panelTitle = "Q480 Control Panel";
// The centre of HPF 1 as a share of the panel window's width and height.
constexpr double hpf1CentreX = 0.197, hpf1CentreY = 0.88;
// Pixels of the panel's window that may differ between two looks at an
// unchanged panel: the level meters and lamps that move on their own. A trail
// of the loader's window is tens of thousands.
constexpr int panelPictureTolerance = 3000;
// One run of q480ctl.
constexpr auto ctlLimit = 30s;
// q480ctl's exit code while a firmware update runs, as its --help says.
constexpr int ctlExitUpdating = 5;

// The arrangement of `./q480 demo` without its window.
struct Journey : ::testing::Test, PanelArrangement
{
    void start(int major, int minor)
    {
        const auto missing = arrange(major, minor);
        ASSERT_TRUE(missing.empty()) << missing;
        session->startPipeWire(); // optional: without it only the rates fail
        ASSERT_TRUE(session->startPanel(Q480_PANEL_EXECUTABLE)) << "the panel did not start";
    }

    void TearDown() override { takeDown(); }

    // Waits for the panel's whole record and its version query (after a plug
    // or the device's return; clear the reports before).
    ::testing::AssertionResult recordSent(std::chrono::seconds limit = 60s)
    {
        auto& model = rig->model();
        if (!eventually([&] { return hasVersionQuery(model.receivedReports()); }, limit))
            return ::testing::AssertionFailure() << "the panel sent no record";
        if (codes(model.receivedReports()) != arrivalCodes)
        {
            auto failure = ::testing::AssertionFailure() << "the record was sent out of order:";
            for (int c : codes(model.receivedReports()))
                failure << " " << c;
            return failure;
        }
        return ::testing::AssertionSuccess();
    }

    // q480ctl, run as the panel's user runs it.
    ProgramRun ctl(const juce::StringArray& args)
    {
        const juce::String runtime(session->runtimeDir());
        ScopedEnv config("XDG_CONFIG_HOME", session->configHome()), runtimeDir("XDG_RUNTIME_DIR", runtime),
            cache("XDG_CACHE_HOME", runtime);
        juce::StringArray command { Q480CTL_EXECUTABLE };
        command.addArray(args);
        return runProgram(command, false, ctlLimit);
    }

    // What q480ctl says about the panel's device: "Q480: connected, firmware
    // 1.3" while the panel holds the device open and lit.
    juce::String ctlStatus() { return ctl({ "status" }).output.upToFirstOccurrenceOf("\n", false, false); }

    // The panel's window as the X server shows it now, as a file.
    juce::File panelPicture(const juce::String& panelWindow, const juce::String& name)
    {
        const auto file = juce::File(rig->folder()).getChildFile(name + ".png");
        file.deleteFile();
        runProgram({ "import", "-window", panelWindow, file.getFullPathName() });
        return file;
    }

    // How many pixels of two pictures of the same size differ by more than
    // the fuzz (the level meters move); -1 when they cannot be compared.
    static int differingPixels(const juce::File& a, const juce::File& b)
    {
        // `compare` prints the count on standard error and exits with 1 when
        // the pictures differ, 2 when it cannot compare them.
        const auto run = runProgram({ "compare", "-metric", "AE", "-fuzz", "10%", a.getFullPathName(),
                                      b.getFullPathName(), "null:" });
        if (run.exitCode != 0 && run.exitCode != 1)
            return -1;
        return run.output.trim().getIntValue();
    }

    // The panel's window looks as `before` again (within the meters' movement).
    ::testing::AssertionResult panelLooksAsBefore(const juce::String& panelWindow, const juce::File& before)
    {
        int differing = -1;
        if (eventually([&] {
                differing = differingPixels(before, panelPicture(panelWindow, "now"));
                return differing >= 0 && differing <= panelPictureTolerance;
            },
                       10s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << differing << " pixels of the panel differ";
    }

    // A click on HPF 1 (the window's content coordinates of its centre).
    static bool clickHpf1(const juce::String& panelWindow)
    {
        const auto geometry = runProgram({ "xdotool", "getwindowgeometry", "--shell", panelWindow }).output;
        juce::StringPairArray values;
        for (auto& line : juce::StringArray::fromLines(geometry))
            values.set(line.upToFirstOccurrenceOf("=", false, false), line.fromFirstOccurrenceOf("=", false, false));
        const int width = values["WIDTH"].getIntValue(), height = values["HEIGHT"].getIntValue();
        if (width <= 0 || height <= 0)
            return false;
        return xdotool({ "mousemove", "--window", panelWindow, juce::String(int(width * hpf1CentreX)),
                         juce::String(int(height * hpf1CentreY)), "click", "1" });
    }

    // The panel holds the device open: it follows the device's knob and
    // saves the volume.
    ::testing::AssertionResult panelFollowsTheDevice()
    {
        auto& model = rig->model();
        model.turnKnob(-5);
        const int turned = model.state().vol12;
        if (eventually([&] { return savedVol12(*session) == turned; }, 30s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "saved Vol12 " << savedVol12(*session) << ", device " << turned;
    }

    // A busy spell: the panel's process is stopped while `meanwhile` runs.
    template <typename F>
    void whilePanelStopped(F meanwhile)
    {
        ASSERT_EQ(kill(session->panelPid(), SIGSTOP), 0);
        meanwhile();
        ASSERT_EQ(kill(session->panelPid(), SIGCONT), 0);
    }

    // Resets the run-time device into DFU mode, as the loader does.
    void resetIntoDfuMode()
    {
        libusb_context* ctx = nullptr;
        ASSERT_EQ(libusb_init(&ctx), 0);
        if (auto* h = libusb_open_device_with_vid_pid(ctx, 0x17C8, 0x700B))
        {
            EXPECT_GE(libusb_control_transfer(h, 0x21, 0xF2, 0, 3, nullptr, 0, 2000), 0);
            libusb_close(h);
        }
        else
            ADD_FAILURE() << "no run-time device to reset";
        libusb_exit(ctx);
        EXPECT_TRUE(eventually([&] { return rig->inDfuMode() && rig->isPlugged(); }, 10s));
    }

    // The mismatch dialog, shown once.
    ::testing::AssertionResult dialogShown(juce::String& window)
    {
        juce::StringArray dialogs;
        if (!eventually([&] { return (dialogs = visibleWindows(dialogTitle)).size() >= 1; }, 30s))
            return ::testing::AssertionFailure() << "no firmware dialog";
        if (dialogs.size() != 1)
            return ::testing::AssertionFailure() << dialogs.size() << " firmware dialogs";
        window = dialogs[0];
        return ::testing::AssertionSuccess();
    }

    // "Update" as a keyboard user chooses it: the dialog opens with the
    // keyboard focus on its first button, and Return presses the focused one.
    static bool pressUpdate(const juce::String& dialog)
    {
        return xdotool({ "windowactivate", "--sync", dialog }) && xdotool({ "key", "--clearmodifiers", "Return" });
    }

    // The opening of every update: the device plugged, the panel's record
    // sent, and its mismatch dialog shown.
    ::testing::AssertionResult dialogAfterPlug(juce::String& dialog)
    {
        if (!rig->plug())
            return ::testing::AssertionFailure() << "the device was not plugged";
        if (auto sent = recordSent(); !sent)
            return sent;
        return dialogShown(dialog);
    }

    // "Update" pressed in the dialog: the loader's window once it is there,
    // the only one. `look` lists the loader's visible windows.
    ::testing::AssertionResult loaderStarted(
        const juce::String& dialog, juce::String& loader,
        const std::function<juce::StringArray()>& look = [] {
            return visibleWindows(loaderTitle);
        })
    {
        if (!pressUpdate(dialog))
            return ::testing::AssertionFailure() << "\"Update\" was not pressed";
        juce::StringArray windows;
        if (!eventually([&] { return (windows = look()).size() == 1; }, 30s))
            return ::testing::AssertionFailure() << "no loader window";
        loader = windows[0];
        return ::testing::AssertionSuccess();
    }

    // The loader's button (the window has a fixed size and sits where the
    // loader puts it): clicked until the device has gone into DFU mode.
    bool startTheLoadersUpdate(const juce::String& loader)
    {
        return eventually([&] {
            return rig->inDfuMode()
                   || (xdotool({ "mousemove", "--window", loader, "200", "37", "click", "1" })
                       && eventually([&] { return rig->inDfuMode(); }, 1500ms));
        },
                          30s);
    }
};
} // namespace

// Device at 1.2: mismatch dialog, "Update", one loader window, its button,
// the whole download, the device back at 1.3, the loader ends; the panel has
// the device open again, sends its record, and neither asks nor offers to
// update. While the loader runs the panel keeps its picture (the dialog gone,
// no trail of the loader's window), answers q480ctl that an update runs, and
// takes no click or key, then or later. A loader that runs in another session (it holds the framework's
// machine-wide single-instance lock) does not keep this one from starting.
TEST_F(Journey, FirmwareUpdateFromThePanel)
{
    // Taken here unless another process of the machine holds it already.
    juce::InterProcessLock otherSessionsLoader("juceAppLock_Q480 DFU loader");
    otherSessionsLoader.enter(0);
    start(1, 2);
    juce::String dialog;
    ASSERT_TRUE(dialogAfterPlug(dialog));
    EXPECT_EQ(ctlStatus(), "Q480: connected, firmware 1.2");

    std::atomic<int> blocks { 0 };
    rig->setBlockObserver([&blocks](int) { ++blocks; });
    rig->model().clearReceivedReports();

    // One loader window, never two mapped at once nor a second one made.
    std::set<juce::String> loaderWindows;
    size_t mostAtOnce = 0;
    auto watchLoader = [&] {
        const auto now = visibleWindows(loaderTitle);
        mostAtOnce = std::max(mostAtOnce, size_t(now.size()));
        for (auto& w : now)
            loaderWindows.insert(w);
        return now;
    };
    juce::String loader;
    ASSERT_TRUE(loaderStarted(dialog, loader, watchLoader));

    // While the loader runs the panel is drawn as it is: the dialog has gone,
    // and the loader's window moved over the panel and away leaves no trail.
    EXPECT_TRUE(eventually([&] { return visibleWindows(dialogTitle).isEmpty(); }, 10s)) << "the dialog stays";
    const auto panels = visibleWindows(panelTitle);
    ASSERT_EQ(panels.size(), 1);
    const auto panel = panels[0];
    ASSERT_TRUE(xdotool({ "windowmove", "--sync", panel, "0", "0" }));
    ASSERT_TRUE(xdotool({ "windowmove", "--sync", loader, "700", "560" }));
    juce::File before;
    ASSERT_TRUE(eventually([&] {
        const auto first = panelPicture(panel, "settling");
        before = panelPicture(panel, "before");
        const int differing = differingPixels(first, before);
        return differing >= 0 && differing <= panelPictureTolerance;
    },
                           10s))
        << "the panel's picture does not settle";
    const std::pair<const char*, const char*> loaderPlaces[] = { { "100", "100" }, { "250", "200" }, { "30", "300" }, { "700", "560" } };
    for (auto [x, y] : loaderPlaces)
        ASSERT_TRUE(xdotool({ "windowmove", "--sync", loader, x, y }));
    EXPECT_TRUE(panelLooksAsBefore(panel, before)) << "the loader's window left a trail";

    // The panel takes no input meanwhile, and none is kept for later: a
    // click on HPF 1, keys on the active panel.
    const auto switchesBefore = rig->model().state();
    ASSERT_TRUE(clickHpf1(panel));
    ASSERT_TRUE(xdotool({ "windowactivate", "--sync", panel }));
    ASSERT_TRUE(xdotool({ "key", "--clearmodifiers", "Tab", "space", "Return", "Tab", "Tab", "space" }));

    // q480ctl is answered at once that an update runs, and changes nothing.
    for (auto args : { juce::StringArray { "status" }, juce::StringArray { "set", "hpf1", "on" } })
    {
        const auto run = ctl(args);
        EXPECT_EQ(run.exitCode, ctlExitUpdating) << args.joinIntoString(" ") << ": " << run.output;
    }

    ASSERT_TRUE(startTheLoadersUpdate(loader)) << "the loader did not reset the device";
    ASSERT_TRUE(clickHpf1(panel)) << "during the download";
    ASSERT_TRUE(eventually([&] {
        watchLoader();
        return !rig->inDfuMode() && rig->isPlugged() && rig->firmwareMinor() == 3;
    },
                           120s))
        << "the device did not come back at 1.3 (" << blocks << " blocks)";
    EXPECT_EQ(blocks, 724);
    ASSERT_TRUE(eventually([&] { return watchLoader().isEmpty(); }, 60s)) << "the loader did not end";
    EXPECT_EQ(mostAtOnce, 1u);
    EXPECT_EQ(loaderWindows.size(), 1u);

    EXPECT_TRUE(recordSent());
    EXPECT_TRUE(panelFollowsTheDevice());
    EXPECT_EQ(ctlStatus(), "Q480: connected, firmware 1.3") << "not open, or the \"Update\" menu stays";
    EXPECT_TRUE(visibleWindows(dialogTitle).isEmpty());
    EXPECT_TRUE(session->panelRunning());

    // Nothing done on the panel during the update reached the device.
    const auto after = rig->model().state();
    EXPECT_EQ(after.hpf1, 0);
    EXPECT_EQ(std::tuple(after.pad1, after.pad2, after.hpf1, after.hpf2, after.direct, after.output),
              std::tuple(switchesBefore.pad1, switchesBefore.pad2, switchesBefore.hpf1, switchesBefore.hpf2,
                         switchesBefore.direct, switchesBefore.output));
    // While a click there now switches HPF 1 on.
    ASSERT_TRUE(clickHpf1(panel));
    EXPECT_TRUE(eventually([&] { return rig->model().state().hpf1 == 1; }, 10s)) << "the click missed HPF 1";
}

// Logout (SIGTERM) while the loader runs: the panel does not end under the
// loader, which writes to the panel's pipe; it ends once the loader has.
TEST_F(Journey, QuitDuringTheUpdateWaitsForTheLoader)
{
    start(1, 2);
    juce::String dialog, loader;
    ASSERT_TRUE(dialogAfterPlug(dialog));
    ASSERT_TRUE(loaderStarted(dialog, loader));

    ASSERT_EQ(kill(session->panelPid(), SIGTERM), 0);
    // Answered after the signal has been seen: still there, still waiting.
    const auto run = ctl({ "status" });
    EXPECT_EQ(run.exitCode, ctlExitUpdating) << run.output;
    EXPECT_EQ(visibleWindows(loaderTitle).size(), 1) << "the loader ended with the panel";

    ASSERT_TRUE(xdotool({ "windowactivate", "--sync", loader }));
    ASSERT_TRUE(xdotool({ "key", "--clearmodifiers", "alt+F4" }));
    EXPECT_TRUE(eventually([&] { return !session->panelRunning(); }, 30s)) << "the quit was not made again";
}

// The cable pulled during the download: the loader does not end as after an
// update but stays with its failure; the device plugged in again (still at
// 1.2) and the loader closed, the panel is back with the device and offers
// the update again.
TEST_F(Journey, CutDownloadThenReplug)
{
    start(1, 2);
    rig->setUnplugAtBlock(300);
    juce::String dialog, loader;
    ASSERT_TRUE(dialogAfterPlug(dialog));
    ASSERT_TRUE(loaderStarted(dialog, loader));
    std::atomic<int> blocks { 0 };
    rig->setBlockObserver([&blocks](int) { ++blocks; });
    ASSERT_TRUE(startTheLoadersUpdate(loader));
    // The device also leaves (for 20 ms) on its way into DFU mode: the cut is
    // the departure once blocks have come.
    ASSERT_TRUE(eventually([&] { return blocks > 0 && !rig->isPlugged(); }, 60s)) << "the device never left at the cut";
    rig->setBlockObserver({});
    // The loader sees the download fail: its progress window goes. Until then
    // that window is the active one (activating the main window brings it
    // back to the front), so a key pressed meanwhile goes to it.
    ASSERT_TRUE(eventually([&] { return visibleWindows(progressTitle).isEmpty(); }, 30s)) << "the download never ended";

    rig->setUnplugAtBlock(-1);
    rig->model().clearReceivedReports();
    ASSERT_TRUE(rig->plug());
    EXPECT_EQ(rig->firmwareMinor(), 2);
    EXPECT_FALSE(rig->inDfuMode());
    // The loader waits for the user meanwhile, and so does the panel.
    ASSERT_EQ(visibleWindows(loaderTitle).size(), 1) << "the loader ended as if the update had worked";
    // Closed as a user closes it: Alt+F4 on the active window, the window
    // manager asks the program.
    ASSERT_TRUE(xdotool({ "windowactivate", "--sync", loader }));
    ASSERT_TRUE(xdotool({ "key", "--clearmodifiers", "alt+F4" }));
    ASSERT_TRUE(eventually([&] { return visibleWindows(loaderTitle).isEmpty(); }, 30s)) << "the loader stays after Alt+F4";

    EXPECT_TRUE(recordSent());
    EXPECT_TRUE(dialogShown(dialog)) << "the update is not offered again";
    EXPECT_EQ(ctlStatus(), "Q480: connected, firmware 1.2");
}

// Notices piled up while the panel was stopped are handled in the order they
// happened: the device that came back (directly, or after a spell in DFU
// mode) ends open with the record sent again.
TEST_F(Journey, BusySpellWhileTheDeviceLeavesAndReturns)
{
    start(1, 3);
    ASSERT_TRUE(rig->plug());
    ASSERT_TRUE(recordSent());
    for (const bool throughDfuMode : { false, true })
    {
        SCOPED_TRACE(throughDfuMode ? "through DFU mode" : "directly");
        whilePanelStopped([&] {
            if (throughDfuMode)
                resetIntoDfuMode();
            rig->unplug();
            rig->model().clearReceivedReports();
            ASSERT_TRUE(rig->plug());
        });
        EXPECT_TRUE(recordSent());
        EXPECT_TRUE(panelFollowsTheDevice());
        EXPECT_EQ(ctlStatus(), "Q480: connected, firmware 1.3");
    }
}

// Stopped while the device leaves for good: the panel ends dark and silent.
TEST_F(Journey, BusySpellWhileTheDeviceLeavesForGood)
{
    start(1, 3);
    ASSERT_TRUE(rig->plug());
    ASSERT_TRUE(recordSent());
    whilePanelStopped([&] { rig->unplug(); });
    rig->model().clearReceivedReports();
    // q480ctl is answered on the panel's message thread, after the notices
    // that were waiting: by then the removal has been handled.
    EXPECT_TRUE(eventually([&] { return ctlStatus() == "Q480: not connected"; }, 30s)) << ctlStatus();
    EXPECT_TRUE(rig->model().receivedReports().empty());
    EXPECT_TRUE(session->panelRunning());
}

namespace
{
// logind on the private system bus: owns its name and announces sleep and wake.
struct StandInLogind
{
    sd_bus* bus = nullptr;
    bool ready = false;

    explicit StandInLogind(const juce::String& address)
    {
        ready = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.toRawUTF8()) >= 0
                && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0
                && sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0;
    }
    ~StandInLogind() { sd_bus_flush_close_unref(bus); }

    bool prepareForSleep(bool sleeping)
    {
        const bool sent = sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                             "PrepareForSleep", "b", int(sleeping))
                          >= 0;
        return sd_bus_flush(bus) >= 0 && sent;
    }
};
} // namespace

// Sleep with re-enumeration: logind announces the sleep, the processes are
// frozen while the device leaves and returns, then the wake: the panel ends
// open with its record sent again. The wake may be handled before the piled-up
// device notices: its version queries then go to the descriptor of the device
// that left and fail there, as on a real machine.
TEST_F(Journey, SleepWithReenumeration)
{
    PrivateBus systemBus("system");
    ASSERT_TRUE(systemBus.started()) << "dbus-daemon did not start";
    ScopedEnv busAddress("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address);
    StandInLogind logind(systemBus.address);
    ASSERT_TRUE(logind.ready) << "no stand-in logind";
    start(1, 3);
    ASSERT_TRUE(rig->plug());
    ASSERT_TRUE(recordSent());

    ASSERT_TRUE(logind.prepareForSleep(true));
    whilePanelStopped([&] {
        rig->unplug();
        rig->model().clearReceivedReports();
        ASSERT_TRUE(rig->plug());
    });
    ASSERT_TRUE(logind.prepareForSleep(false));
    EXPECT_TRUE(recordSent());
    EXPECT_TRUE(panelFollowsTheDevice());
    EXPECT_EQ(ctlStatus(), "Q480: connected, firmware 1.3");
}
