// SPDX-License-Identifier: GPL-3.0-or-later
// Sample rates of the Linux audio backend against a private PipeWire daemon
// with WirePlumber, on a private session bus, as a stock desktop runs them:
// the interface is sound card 7 as two ALSA nodes, beside an unrelated device.
#include "PrivateBus.h"
#include "TempFolder.h"
#include "TestDaemon.h"
#include "platform/linux/AudioDevices_linux_pipewire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

using namespace q480::platform::linux_audio;

#ifndef Q480_PIPEWIRE_TEST_CONF
#error "Q480_PIPEWIRE_TEST_CONF must name the daemon's configuration"
#endif

namespace
{
constexpr int card = 7;

juce::String run(const juce::StringArray& command)
{
    juce::ChildProcess p;
    if (!p.start(command))
        return "<not started>";
    auto out = p.readAllProcessOutput();
    p.waitForProcessToFinish(5000);
    return out;
}

class SampleRatePipeWire : public ::testing::Test
{
protected:
    juce::File runtime = q480test::makeTempFolder("q480-pw");
    PrivateBus session { "session" };
    std::unique_ptr<ScopedEnv> env[4];
    std::unique_ptr<TestDaemon> pipewire, wireplumber;
    juce::File soundCards = runtime.getChildFile("asound");
    std::atomic<int> changes { 0 };
    std::unique_ptr<PipeWireGraph> graph;

    const NodeSelector capture { true, card, {} }, playback { false, card, {} };
    const NodeSelector other { false, -1, "other-sink" };

    void SetUp() override
    {
        ASSERT_TRUE(session.started());
        env[0] = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime.getFullPathName());
        env[1] = std::make_unique<ScopedEnv>("PIPEWIRE_RUNTIME_DIR", runtime.getFullPathName());
        env[2] = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", session.address);
        env[3] = std::make_unique<ScopedEnv>("PIPEWIRE_REMOTE", "pipewire-0");
        startDaemon();
        // WirePlumber keeps its state where the test says, never in the user's home.
        wireplumber = std::make_unique<TestDaemon>(std::vector<std::string> { "/usr/bin/wireplumber" },
                                                   std::vector<std::string> { ("XDG_STATE_HOME=" + runtime.getChildFile("state").getFullPathName()).toStdString(),
                                                                              ("XDG_CONFIG_HOME=" + runtime.getChildFile("config").getFullPathName()).toStdString() });
        ASSERT_TRUE(eventually([] { return run({ "pw-cli", "ls", "Client" }).contains("WirePlumber"); }))
            << "WirePlumber did not start";
        graph = std::make_unique<PipeWireGraph>([this] { ++changes; }, soundCards);
    }

    void TearDown() override
    {
        graph.reset();
        wireplumber.reset();
        pipewire.reset();
        runtime.deleteRecursively();
    }

    void startDaemon()
    {
        pipewire = std::make_unique<TestDaemon>(std::vector<std::string> { "/usr/bin/pipewire", "-c", Q480_PIPEWIRE_TEST_CONF });
        ASSERT_TRUE(TestDaemon::waitForSocket(runtime.getChildFile("pipewire-0"))) << "pipewire did not start";
    }

    // Links the interface's capture to its playback and the other player to the
    // other device, so that both graphs run; true once all three nodes run.
    bool runNodes()
    {
        for (auto* ch : { "FL", "FR" })
        {
            if (!link(juce::String("q480-test-capture:capture_") + ch, juce::String("q480-test-playback:playback_") + ch)
                || !link(juce::String("other-player:capture_") + ch, juce::String("other-sink:playback_") + ch))
                return false;
        }
        return eventually([] {
            for (auto* node : { "q480-test-capture", "q480-test-playback", "other-sink" })
                if (!run({ "pw-cli", "info", node }).contains("\"running\""))
                    return false;
            return true;
        });
    }

    // A node's ports appear a little after the node itself: tries until the
    // link is made (or was there already).
    static bool link(const juce::String& from, const juce::String& to)
    {
        return eventually([&] {
            juce::ChildProcess p;
            if (!p.start(juce::StringArray { "pw-link", from, to }))
                return false;
            const auto out = p.readAllProcessOutput();
            return (p.waitForProcessToFinish(5000) && p.getExitCode() == 0) || out.contains("File exists");
        });
    }

    // What the daemon itself says the node runs at: its Format's rate, 0 when it has none.
    static int runningRate(const char* node)
    {
        auto text = run({ "pw-cli", "enum-params", node, "Format" });
        auto at = text.indexOf("Format:Audio:rate");
        return at < 0 ? 0 : text.substring(at).fromFirstOccurrenceOf("Int ", false, false).getIntValue();
    }

    // The audio.rate the daemon says the node was given, 0 when none.
    static int propsRate(const char* node)
    {
        auto text = run({ "pw-cli", "enum-params", node, "Props" });
        auto at = text.indexOf("\"audio.rate\"");
        return at < 0 ? 0 : text.substring(at).fromFirstOccurrenceOf("Int ", false, false).getIntValue();
    }

    static juce::String forcedRate()
    {
        return run({ "pw-metadata", "-n", "settings", "0", "clock.force-rate" }).fromFirstOccurrenceOf("value:", false, false);
    }

    double rate(const NodeSelector& s)
    {
        double hz = 0;
        return graph->readRate(s, hz) ? hz : -1.0;
    }
};
} // namespace

// Idle nodes: the graph's clock until a rate is given, then that rate; each
// side on its own. Rates that are not whole positive numbers, and devices
// without ALSA nodes of their own, are refused and change nothing.
TEST_F(SampleRatePipeWire, IdleNodesTakeTheirOwnRate)
{
    EXPECT_EQ(rate(capture), 48000);
    EXPECT_EQ(rate(playback), 48000);

    ASSERT_TRUE(graph->setRate(playback, 44100));
    EXPECT_EQ(rate(playback), 44100);
    EXPECT_EQ(rate(capture), 48000);
    ASSERT_TRUE(graph->setRate(capture, 32000));
    EXPECT_EQ(rate(capture), 32000);

    for (double bad : { 44100.5, 0.0, -48000.0 })
        EXPECT_FALSE(graph->setRate(capture, bad)) << bad;
    EXPECT_FALSE(graph->setRate(other, 44100));
    EXPECT_FALSE(graph->setRate({ true, 3, {} }, 44100)); // no such card
    EXPECT_EQ(rate(capture), 32000);
    EXPECT_EQ(rate(other), 48000);
    EXPECT_EQ(rate({ true, 3, {} }), -1.0);
}

// The journey of the issue: both devices run; the interface is set to 44100
// with the stock allowed rates. Its nodes run at 44100, the other device keeps
// 48000 before and after this client quits, and no machine-wide force is set.
TEST_F(SampleRatePipeWire, OnlyTheInterfaceChangesWhileEverythingRuns)
{
    ASSERT_TRUE(runNodes());
    EXPECT_EQ(runningRate("other-sink"), 48000);
    EXPECT_EQ(rate(playback), 48000);

    ASSERT_TRUE(graph->setRate(capture, 44100));
    ASSERT_TRUE(graph->setRate(playback, 44100));
    EXPECT_EQ(rate(capture), 44100);
    EXPECT_EQ(rate(playback), 44100);
    EXPECT_EQ(runningRate("q480-test-capture"), 44100);
    EXPECT_EQ(runningRate("q480-test-playback"), 44100);
    EXPECT_EQ(runningRate("other-sink"), 48000);
    EXPECT_EQ(rate(other), 48000);
    EXPECT_FALSE(forcedRate().contains("44100")) << forcedRate();

    // The capture drives the playback it is linked to, so each switch pauses
    // and restarts it: it keeps running at its own rate every time.
    for (int round = 0; round < 4; ++round)
        for (double hz : { 96000.0, 48000.0 })
        {
            SCOPED_TRACE(juce::String(round) + ": " + juce::String(hz));
            ASSERT_TRUE(graph->setRate(playback, hz));
            EXPECT_EQ(rate(playback), hz);
            EXPECT_EQ(runningRate("q480-test-playback"), (int) hz);
            EXPECT_EQ(runningRate("q480-test-capture"), 44100);
        }
    ASSERT_TRUE(graph->setRate(playback, 44100));

    graph.reset(); // the panel quits
    juce::Thread::sleep(300);
    EXPECT_EQ(runningRate("q480-test-playback"), 44100);
    EXPECT_EQ(runningRate("other-sink"), 48000);
    EXPECT_FALSE(forcedRate().contains("44100")) << forcedRate();
}

// The kernel's description of the card lists what its hardware takes; other
// rates are refused and the old one stays.
TEST_F(SampleRatePipeWire, RatesTheHardwareCannotTakeAreRefused)
{
    struct Case
    {
        const char* rates;
        double hz;
        bool taken;
    };
    const Case cases[] = {
        { "    Rates: 44100, 48000, 96000", 96000, true },
        { "    Rates: 44100, 48000, 96000", 192000, false },
        { "    Rates: 44100, 48000, 96000", 12345, false },
        { "    Rates: 8000 - 48000 (continuous)", 32000, true },
        { "    Rates: 8000 - 48000 (continuous)", 96000, false },
    };
    auto stream = soundCards.getChildFile("card7/stream0");
    ASSERT_TRUE(stream.getParentDirectory().createDirectory());
    for (auto& c : cases)
    {
        ASSERT_TRUE(stream.replaceWithText(juce::String("Maravell Veltrix Q480 at usb-0000:00:14.0-3\n\nPlayback:\n  Interface 1\n") + c.rates + "\n"));
        ASSERT_TRUE(graph->setRate(playback, 44100));
        EXPECT_EQ(graph->setRate(playback, c.hz), c.taken) << c.rates << " " << c.hz;
        EXPECT_EQ(rate(playback), c.taken ? c.hz : 44100) << c.rates << " " << c.hz;
    }
}

// Another program gives the interface another rate: the change is told (on
// PipeWire's thread) and read back.
TEST_F(SampleRatePipeWire, ChangeByAnotherProgramIsToldAndRead)
{
    ASSERT_TRUE(runNodes());
    ASSERT_EQ(rate(playback), 48000);
    const int before = changes.load();
    run({ "pw-cli", "set-param", "q480-test-playback", "Props", "{ params = [ \"audio.rate\" 88200 ] }" });
    run({ "pw-cli", "send-command", "q480-test-playback", "Suspend", "{}" });
    ASSERT_TRUE(eventually([&] { return rate(playback) == 88200; }));
    EXPECT_GT(changes.load(), before);
    EXPECT_EQ(rate(other), 48000);
}

// The daemon goes away and comes back: calls fail meanwhile, then work again.
TEST_F(SampleRatePipeWire, FailsWithoutDaemonAndRecoversWhenItReturns)
{
    wireplumber->stop();
    pipewire->stop();
    runtime.getChildFile("pipewire-0").deleteFile();
    runtime.getChildFile("pipewire-0.lock").deleteFile();
    double hz = 0;
    EXPECT_FALSE(graph->readRate(playback, hz));
    EXPECT_FALSE(graph->setRate(playback, 44100));

    startDaemon();
    EXPECT_EQ(rate(playback), 48000);
    EXPECT_TRUE(graph->setRate(playback, 44100));
    EXPECT_EQ(rate(playback), 44100);
}

// A stopped daemon (SIGSTOP) takes requests into its socket and answers none.
// The calls fail instead of waiting for it: the first within the bound, the
// rest at once until it answers again. A change reported as failed does not
// take effect when the daemon runs again: the interface keeps its old rate,
// also as another client sees it, idle and while it runs. Then calls work again.
TEST_F(SampleRatePipeWire, StoppedDaemonFailsAndAFailedChangeNeverLands)
{
    for (bool running : { false, true })
    {
        SCOPED_TRACE(running ? "running" : "idle");
        if (running)
        {
            ASSERT_TRUE(runNodes());
        }
        ASSERT_TRUE(graph->setRate(playback, 96000));
        ASSERT_TRUE(graph->setRate(capture, 96000));
        ASSERT_EQ(propsRate("q480-test-playback"), 96000);

        ASSERT_TRUE(pipewire->signal(SIGSTOP));
        double hz = 0;
        EXPECT_FALSE(graph->setRate(playback, 44100));
        EXPECT_FALSE(graph->setRate(capture, 44100));
        EXPECT_FALSE(graph->readRate(playback, hz));
        EXPECT_TRUE(graph->standaloneNodes().empty());
        ASSERT_TRUE(pipewire->signal(SIGCONT));

        // A read that succeeds comes after everything sent while it was stopped.
        ASSERT_TRUE(eventually([&] { return graph->readRate(playback, hz); }));
        EXPECT_EQ(hz, 96000);
        EXPECT_EQ(rate(capture), 96000);
        for (auto* node : { "q480-test-playback", "q480-test-capture" })
        {
            EXPECT_EQ(propsRate(node), 96000) << node;
            if (running)
            {
                EXPECT_TRUE(eventually([&] { return runningRate(node) == 96000; })) << node << " runs at " << runningRate(node);
            }
        }

        EXPECT_TRUE(graph->setRate(playback, 48000));
        EXPECT_EQ(rate(playback), 48000);
    }
}
