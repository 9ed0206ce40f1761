// Sample rates of the Linux audio backend against a private PipeWire daemon
// started by the test, whose null-audio nodes stand for the interface.
#include "TestDaemon.h"
#include "platform/AudioDevices.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace q480::platform;

#ifndef Q480_PIPEWIRE_TEST_CONF
#error "Q480_PIPEWIRE_TEST_CONF must name the daemon's configuration"
#endif

namespace
{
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
    juce::TemporaryFile temp;
    juce::File runtime;
    std::unique_ptr<TestDaemon> daemon;
    std::unique_ptr<AudioDevices> audio;
    AudioDeviceId in = 0, out = 0;

    void SetUp() override
    {
        runtime = temp.getFile();
        ASSERT_TRUE(runtime.createDirectory());
        ::setenv("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
        ::setenv("PIPEWIRE_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
        startDaemon();
        audio = createAudioDevices();
        for (auto& d : audio->listDevices())
        {
            if (d.name == "Veltrix Q480" && d.manufacturer == "Maravell")
                (d.hasInput ? in : out) = d.id;
        }
        ASSERT_NE(in, 0u);
        ASSERT_NE(out, 0u);
    }

    void TearDown() override
    {
        audio.reset();
        daemon.reset();
        runtime.deleteRecursively();
    }

    void startDaemon()
    {
        daemon = std::make_unique<TestDaemon>(std::vector<std::string> { "/usr/bin/pipewire", "-c", Q480_PIPEWIRE_TEST_CONF });
        ASSERT_TRUE(TestDaemon::waitForFile(runtime.getChildFile("pipewire-0"))) << "pipewire did not start";
    }

    // Links the nodes so that the graph runs and the nodes carry a Format;
    // returns once the daemon says both run (at most 5 s).
    bool linkNodes()
    {
        for (auto* ch : { "FL", "FR" })
            run({ "pw-link", juce::String("q480-test-capture:monitor_") + ch, juce::String("q480-test-playback:playback_") + ch });
        for (int i = 0; i < 100; ++i)
        {
            if (run({ "pw-cli", "info", "q480-test-capture" }).contains("\"running\"")
                && run({ "pw-cli", "info", "q480-test-playback" }).contains("\"running\""))
                return true;
            juce::Thread::sleep(50);
        }
        return false;
    }

    juce::String forcedRateKey()
    {
        return run({ "pw-metadata", "-n", "settings", "0", "clock.force-rate" });
    }

    double rate(AudioDeviceId device)
    {
        double hz = 0;
        return audio->getNominalSampleRate(device, hz) ? hz : -1.0;
    }
};
} // namespace

TEST_F(SampleRatePipeWire, NodesAreListedAsDevicesWithTheirNames)
{
    auto list = audio->listDevices();
    int ours = 0;
    bool other = false;
    for (auto& d : list)
    {
        ours += d.name == "Veltrix Q480" ? 1 : 0;
        if (d.name == "Other Speakers")
            other = d.manufacturer == "Acme" && d.hasOutput && !d.hasInput;
    }
    EXPECT_EQ(ours, 2);
    EXPECT_TRUE(other);
}

// Suspended nodes: the rate is the forced one, else the clock's; only allowed
// rates are taken; the force is given back when asked.
TEST_F(SampleRatePipeWire, ReadSetAndReleaseWhileIdle)
{
    EXPECT_EQ(rate(in), 48000);
    EXPECT_EQ(rate(out), 48000);

    EXPECT_TRUE(audio->setNominalSampleRate(out, 44100));
    EXPECT_EQ(rate(out), 44100);
    EXPECT_EQ(rate(in), 44100); // one clock for the graph

    for (double bad : { 12345.0, 32000.0, 44100.5, 0.0, -48000.0 })
        EXPECT_FALSE(audio->setNominalSampleRate(in, bad)) << bad;
    EXPECT_FALSE(audio->setPhysicalFormat32k(in)); // 32000 is not allowed here
    EXPECT_EQ(rate(in), 44100);
    EXPECT_FALSE(audio->setNominalSampleRate(9999, 48000));

    EXPECT_TRUE(forcedRateKey().contains("44100"));
    audio->releaseSampleRate();
    EXPECT_FALSE(forcedRateKey().contains("clock.force-rate"));
    EXPECT_EQ(rate(in), 48000);
}

TEST_F(SampleRatePipeWire, RunningNodesReportTheirFormatRightAfterASet)
{
    ASSERT_TRUE(linkNodes());
    for (double hz : { 96000.0, 44100.0, 192000.0 })
    {
        ASSERT_TRUE(audio->setNominalSampleRate(in, hz));
        EXPECT_EQ(rate(in), hz);
        EXPECT_EQ(rate(out), hz);
    }
}

// Another program forces a rate: listeners of both devices hear it on the
// backend's thread; an unchanged rate says nothing; after removal, silence.
TEST_F(SampleRatePipeWire, ChangeFromAnotherProgramIsNoticed)
{
    ASSERT_TRUE(linkNodes());
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<AudioDeviceId, double>> seen;
    bool onTestThread = false;
    const auto testThread = std::this_thread::get_id();
    auto listener = [&](AudioDeviceId d, AudioProperty p) {
        ASSERT_EQ(p, AudioProperty::nominalSampleRate);
        double hz = 0;
        audio->getNominalSampleRate(d, hz);
        std::lock_guard<std::mutex> g(lock);
        onTestThread = onTestThread || std::this_thread::get_id() == testThread;
        seen.push_back({ d, hz });
        changed.notify_all();
    };
    ASSERT_TRUE(audio->addPropertyListener(in, this, listener));
    ASSERT_TRUE(audio->addPropertyListener(out, this, listener));

    auto waitFor = [&](size_t count) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(10), [&] { return seen.size() >= count; });
    };

    run({ "pw-metadata", "-n", "settings", "0", "clock.force-rate", "88200" });
    ASSERT_TRUE(waitFor(2));
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_FALSE(onTestThread);
        for (auto& [device, hz] : seen)
            EXPECT_EQ(hz, 88200) << device;
        EXPECT_NE(seen[0].first, seen[1].first);
    }

    // Our own change is reported as well, once per device.
    ASSERT_TRUE(audio->setNominalSampleRate(out, 48000));
    ASSERT_TRUE(waitFor(4));

    audio->removePropertyListeners(this);
    run({ "pw-metadata", "-n", "settings", "0", "clock.force-rate", "96000" });
    for (int i = 0; i < 100 && rate(in) != 96000; ++i)
        juce::Thread::sleep(50);
    EXPECT_EQ(rate(in), 96000.0);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(seen.size(), 4u);
}

// The daemon goes away and comes back: calls fail meanwhile, then work again.
TEST_F(SampleRatePipeWire, FailsWithoutDaemonAndRecoversWhenItReturns)
{
    daemon->stop();
    runtime.getChildFile("pipewire-0").deleteFile();
    runtime.getChildFile("pipewire-0.lock").deleteFile();
    double hz = 0;
    EXPECT_FALSE(audio->getNominalSampleRate(in, hz));
    EXPECT_FALSE(audio->setNominalSampleRate(out, 44100));

    startDaemon();
    EXPECT_EQ(rate(in), 48000);
    EXPECT_TRUE(audio->setNominalSampleRate(out, 44100));
    EXPECT_EQ(rate(out), 44100);
}
