// SPDX-License-Identifier: GPL-3.0-or-later
// The real control panel under the real Linux backends, started the way the
// demo starts it, against the virtual Q480 plugged in and out through umockdev.
#include "DemoTestSupport.h"
#include "RunProgram.h"
#include "ScopedEnv.h"
#include "platform/AudioDevices.h"

#include <juce_core/juce_core.h>
#include <libusb.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace q480::platform;
using namespace demotest;

namespace
{
// The output of a PipeWire tool run against the session's private daemon.
juce::String pipeWireTool(const DemoSession& session, const juce::StringArray& command)
{
    const ScopedEnv runtime("XDG_RUNTIME_DIR", session.runtimeDir().c_str());
    const ScopedEnv pipeWireRuntime("PIPEWIRE_RUNTIME_DIR", session.runtimeDir().c_str());
    return runProgram(command, true, std::chrono::seconds(5)).output;
}

// What the daemon says the node runs at: the rate of its Format, 0 when it does not run.
int runningRate(const DemoSession& session, const char* node)
{
    const auto text = pipeWireTool(session, { "pw-cli", "enum-params", node, "Format" });
    const int at = text.indexOf("Format:Audio:rate");
    return at < 0 ? 0 : text.substring(at).fromFirstOccurrenceOf("Int ", false, false).getIntValue();
}

juce::String forcedRate(const DemoSession& session)
{
    return pipeWireTool(session, { "pw-metadata", "-n", "settings", "0", "clock.force-rate" }).fromFirstOccurrenceOf("value:", false, false);
}
} // namespace

TEST(DemoSystem, PanelSendsTheRecordOnArrivalSavesTheKnobAndLetsGoOnUnplug)
{
    ASSERT_TRUE(VirtualQ480Rig::preloadActive()) << "run under the umockdev preload";
    XServer x;
    ASSERT_GT(x.pid, 0) << "Xvfb did not start";

    VirtualQ480Rig rig(1, 3);
    DemoSession session(rig.folder(), rig.folder() + "/config");
    const bool audio = session.startPipeWire(); // optional: without it only the rates fail
    if (audio)
    {
        ASSERT_TRUE(eventually([&] { return runningRate(session, DemoSession::otherNode) == 48000; }, std::chrono::seconds(10)));
        EXPECT_EQ(runningRate(session, DemoSession::playbackNode), 48000);
    }
    ASSERT_TRUE(session.startPanel(Q480_PANEL_EXECUTABLE)) << "the panel did not start";

    // Hot-plug: the panel opens the device and sends its record, then the version query.
    ASSERT_TRUE(rig.plug());
    auto& model = rig.model();
    ASSERT_TRUE(eventually([&] { return hasVersionQuery(model.receivedReports()); }, std::chrono::seconds(30)))
        << "the panel never asked for the firmware version";
    const auto first = model.receivedReports();
    EXPECT_EQ(codes(first), arrivalCodes);

    // The stored rate (96000 by default, outside the stock allowed rates)
    // reaches the interface's own nodes at arrival; the other device of the
    // machine keeps its 48000 and nothing machine-wide is forced.
    if (audio)
    {
        EXPECT_TRUE(eventually([&] {
            return runningRate(session, DemoSession::captureNode) == 96000 && runningRate(session, DemoSession::playbackNode) == 96000;
        },
                               std::chrono::seconds(10)))
            << runningRate(session, DemoSession::captureNode) << " " << runningRate(session, DemoSession::playbackNode);
        EXPECT_EQ(runningRate(session, DemoSession::otherNode), 48000);
        EXPECT_FALSE(forcedRate(session).contains("96000"));
    }

    // The device's knob: the panel follows and saves Vol12 after its save delay.
    model.turnKnob(-7);
    const int turned = model.state().vol12;
    ASSERT_TRUE(eventually([&] { return savedVol12(session) == turned; }, std::chrono::seconds(30)))
        << "saved Vol12 " << savedVol12(session) << ", device " << turned;

    // Unplug, then plug again: a panel that let go of the device opens it
    // anew and sends the whole record again, with the volume it saved.
    rig.unplug();
    model.clearReceivedReports();
    ASSERT_TRUE(rig.plug());
    ASSERT_TRUE(eventually([&] { return hasVersionQuery(model.receivedReports()); }, std::chrono::seconds(30)))
        << "no arrival sequence after the replug";
    const auto second = model.receivedReports();
    EXPECT_EQ(codes(second), arrivalCodes);
    for (auto& r : second)
    {
        if (r.size() == 3 && r[0] == 2)
        {
            EXPECT_EQ(r[1] << 8 | r[2], turned) << "Vol12 sent on the replug";
        }
    }

    EXPECT_TRUE(session.panelRunning());
    session.stopPanel();
    EXPECT_FALSE(session.panelRunning());
    if (audio)
    {
        EXPECT_EQ(runningRate(session, DemoSession::otherNode), 48000) << "after the panel quit";
        EXPECT_EQ(runningRate(session, DemoSession::playbackNode), 96000) << "after the panel quit";
    }
    session.stop();
}

namespace
{
bool present(const char* path)
{
    return access(path, F_OK) == 0;
}

// A class request to the device's interface `index`, as the loader sends it.
int classRequest(libusb_device_handle* h, uint8_t request, uint16_t index)
{
    return libusb_control_transfer(h, 0x21, request, 0, index, nullptr, 0, 2000);
}
} // namespace

// The loader's reset into DFU mode takes the HID interface and the sound card
// away with the run-time device; a plug brings them back.
TEST(DemoRig, InterfacesFollowTheDeviceIntoAndOutOfDfuMode)
{
    ASSERT_TRUE(VirtualQ480Rig::preloadActive()) << "run under the umockdev preload";
    VirtualQ480Rig rig(1, 2);
    ASSERT_TRUE(rig.plug());
    EXPECT_TRUE(present("/sys/class/hidraw/hidraw0"));
    EXPECT_TRUE(present("/sys/class/sound/card1"));

    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, 0x17C8, 0x700B);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(classRequest(h, 0xF2, 3), 0);
    libusb_close(h);
    ASSERT_TRUE(eventually([&] { return rig.inDfuMode() && rig.isPlugged(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(present("/sys/class/hidraw/hidraw0"));
    EXPECT_FALSE(present("/sys/class/sound/card1"));

    libusb_exit(ctx);

    // Unplugged and plugged in again, the device is back in run-time mode
    // with its interfaces.
    rig.unplug();
    ASSERT_TRUE(rig.plug());
    EXPECT_FALSE(rig.inDfuMode());
    EXPECT_TRUE(present("/sys/class/hidraw/hidraw0"));
    EXPECT_TRUE(present("/sys/class/sound/card1"));
    EXPECT_EQ(rig.model().state().firmwareMajor, 1);
    EXPECT_EQ(rig.model().state().firmwareMinor, 2);
    rig.unplug();
    EXPECT_FALSE(present("/sys/class/hidraw/hidraw0"));
}

// Rigs made one after the other in one process (a test program running
// several tests) each get a working testbed: GLib keeps the temporary folder
// it saw first.
TEST(DemoRig, ASecondRigInTheSameProcessWorks)
{
    ASSERT_TRUE(VirtualQ480Rig::preloadActive()) << "run under the umockdev preload";
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        VirtualQ480Rig rig(1, 3);
        ASSERT_TRUE(rig.plug());
        EXPECT_TRUE(present("/sys/class/hidraw/hidraw0"));
    }
}

// The demo's private PipeWire nodes claim the sound card's number, so the
// Linux backend finds the card's input and output devices by udev and changes
// their sample rate through PipeWire, and only theirs.
TEST(DemoRig, SoundCardSidesChangeRateThroughThePrivatePipeWire)
{
    ASSERT_TRUE(VirtualQ480Rig::preloadActive()) << "run under the umockdev preload";
    if (access("/usr/bin/pipewire", X_OK) != 0)
        GTEST_SKIP() << "pipewire is not installed";
    VirtualQ480Rig rig(1, 3);
    DemoSession session(rig.folder(), rig.folder() + "/config");
    ASSERT_TRUE(session.startPipeWire());
    ASSERT_TRUE(rig.plug());
    const ScopedEnv runtime("XDG_RUNTIME_DIR", session.runtimeDir().c_str());
    const ScopedEnv pipeWireRuntime("PIPEWIRE_RUNTIME_DIR", session.runtimeDir().c_str());

    {
        auto audio = createAudioDevices();
        AudioDeviceId input = 0, output = 0, other = 0;
        for (auto& d : audio->listDevices())
        {
            if (d.uid.startsWith("pipewire:")) // the machine's other devices
            {
                other = d.name == "Demo Speakers" ? d.id : other;
                continue;
            }
            EXPECT_EQ(d.name, juce::String(VirtualQ480Rig::soundCardName));
            EXPECT_TRUE(d.uid.contains("card1")) << d.uid << ": only the card's sides, no separate nodes";
            (d.hasInput ? input : output) = d.id;
        }
        ASSERT_NE(input, 0u);
        ASSERT_NE(output, 0u);
        ASSERT_NE(other, 0u);
        ASSERT_TRUE(audio->setNominalSampleRate(input, 44100));
        ASSERT_TRUE(audio->setNominalSampleRate(output, 44100));
        double in = 0, out = 0, elsewhere = 0;
        EXPECT_TRUE(audio->getNominalSampleRate(input, in));
        EXPECT_TRUE(audio->getNominalSampleRate(output, out));
        EXPECT_EQ(in, 44100);
        EXPECT_EQ(out, 44100);
        EXPECT_FALSE(audio->setNominalSampleRate(other, 44100)) << "not the interface's";
        EXPECT_TRUE(audio->getNominalSampleRate(other, elsewhere));
        EXPECT_EQ(elsewhere, 48000);
    }
}
