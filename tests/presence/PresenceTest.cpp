// SPDX-License-Identifier: GPL-3.0-or-later
// Device presence against the virtual backends: the arrival sequence and what
// it sends, removal (twice), the audio devices' name rules and sample rate,
// wake, and an arrival while the device is already open.
#include "PresenceFixture.h"

using namespace juce;
using namespace q480::platform;
using Clock = std::chrono::steady_clock;

namespace
{
// Stands between the panel and its device handle and stamps each output
// report with the time it was sent.
class StampingDevice : public HidDevice
{
public:
    explicit StampingDevice(std::shared_ptr<HidDevice> d) : inner(std::move(d)) {}
    std::optional<int32_t> numberProperty(std::string_view key) const override { return inner->numberProperty(key); }
    std::optional<std::string> textProperty(std::string_view key) const override { return inner->textProperty(key); }
    int open() override { return inner->open(); }
    int close() override { return inner->close(); }
    void scheduleInputReports(std::shared_ptr<HidRunLoop> loop, InputReportCallback cb) override
    {
        inner->scheduleInputReports(std::move(loop), std::move(cb));
    }
    int setOutputReport(uint8_t id, const uint8_t* data, size_t length) override
    {
        sent.push_back({ Clock::now(), Report(data, data + length) });
        return inner->setOutputReport(id, data, length);
    }
    std::vector<std::pair<Clock::time_point, Report>> sent; // message thread

private:
    std::shared_ptr<HidDevice> inner;
};

long long msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// Writes settings as an earlier run of this version would have.
void storeSettings(const std::function<void(VELTRIX_MIXER&)>& edit)
{
    MixerSettings store(PanelIdentity::applicationVersion, {});
    VELTRIX_MIXER m;
    store.restoreMixerProperties(&m);
    edit(m);
    store.saveMixerProperties(m);
    ASSERT_TRUE(store.flush());
}

using Presence = PresenceFixture;

TEST_F(Presence, ArrivalRestoresTheSettingsSendsTheRecordThenAsksForTheVersion)
{
    storeSettings([](VELTRIX_MIXER& m) {
        m.pad1 = 1;
        m.hpf2 = 1;
        m.directMonoStereo = 1;
        m.outputMonitor = 1;
        m.direct = 1;
        m.output = 2;
        m.vol12 = int(VOLUME_LOOKUP_TABLE[10]);
        m.vol34 = int(VOLUME_LOOKUP_TABLE[20]);
        m.volHP = int(VOLUME_LOOKUP_TABLE[30]);
        m.mute12 = 0;
        m.mute34 = 1;
        m.muteHP = 0;
        m.sampleRate = 48000;
    });
    addAudioDevices();
    startPanel();

    // The HID matching notice, with a handle of our own that stamps what is
    // sent. The panel's own notice comes later and finds the device open.
    std::shared_ptr<HidDevice> handle;
    auto manager = HidManager::create();
    manager->setCallbacks([&](const std::shared_ptr<HidDevice>& d) { handle = d; }, nullptr);
    ASSERT_TRUE(manager->start(HidRunLoop::current()));
    attachment.emplace(device);
    HidRunLoop::current()->runPending();
    ASSERT_TRUE(handle);
    auto stamping = std::make_shared<StampingDevice>(handle);
    Handle_DeviceMatchingCallback(&mydeviceStruct, stamping);
    ASSERT_TRUE(Access::isOpen(*panel));

    const auto volume = [](uint8_t code, int step) {
        return Report { code, uint8_t(VOLUME_LOOKUP_TABLE[size_t(step)] >> 8),
                        uint8_t(VOLUME_LOOKUP_TABLE[size_t(step)] & 0xFF) };
    };
    const std::vector<Report> expected {
        { 6, 0, 1 },
        { 7, 0, 0 },
        { 8, 0, 0 },
        { 9, 0, 1 },
        { 17, 0, 1 },
        { 15, 0, 1 },
        { 14, 0, 1 },
        { 10, 0, 2 },
        volume(2, 10),
        volume(3, 20),
        volume(4, 30),
        { 11, 0, 0 },
        { 12, 0, 1 },
        { 13, 0, 0 },
        { 1, 0, 0 },
    };
    ASSERT_EQ(stamping->sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(stamping->sent[i].second, expected[i]) << i;
    EXPECT_GE(msBetween(stamping->sent[13].first, stamping->sent[14].first), 200)
        << "the version query did not wait for the record to settle";
    EXPECT_EQ(device.receivedReports(), expected);

    // The panel shows what was restored.
    EXPECT_TRUE(panel->isEnabled());
    EXPECT_TRUE(button(OUTHP).getToggleState());
    EXPECT_TRUE(panel->isTimerRunning(refreshTimer));
    EXPECT_TRUE(panel->isTimerRunning(firmwareCheckTimer));

    // The panel's own notice: an arrival for an open device sends nothing.
    pump(50);
    EXPECT_TRUE(Access::isOpen(*panel));
    for (size_t i = expected.size(); i < stamping->sent.size(); ++i)
        EXPECT_EQ(stamping->sent[i].second, (Report { 1, 0, 0 })) << "sent again at arrival: " << i;
    EXPECT_EQ(device.state().pad1, 1);
    EXPECT_EQ(device.state().output, 2);
}

TEST_F(Presence, RemovalByHidAndUsbTwiceThenArrivalAgain)
{
    const UsbDeviceInfo usb { "Maravell", "Q480 MIDI", 0x17C8, 0x700B, {} };
    startWithDevice();
    const String location = VirtualUsb::plug(usb);
    pump(20); // the plug notice finds the device open: nothing changes
    ASSERT_TRUE(Access::isOpen(*panel));

    device.unplug();
    VirtualUsb::unplug(location);
    ASSERT_TRUE(pumpUntil([&] { return !Access::flagExists(*panel); }));
    pump(50); // the second removal notice
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_FALSE(Access::hasReader(*panel));
    EXPECT_EQ(gInAudioObjectID.load(), 0u);

    takeReports();
    device.replug();
    ASSERT_TRUE(pumpUntil([&] { return Access::isOpen(*panel) && panel->isEnabled(); }));
    EXPECT_TRUE(Access::hasReader(*panel));
}

// While the firmware loader runs, device notices wait: the device leaving and
// coming back changes nothing meanwhile; afterwards the removal and the
// arrival are handled in the order they came, so the device ends open.
TEST_F(Presence, HeldNoticesWaitThenComeInOrder)
{
    startWithDevice();
    takeReports();
    {
        const DeviceNoticeHold hold;
        device.unplug();
        device.replug();
        VirtualPower::wake();
        pump(300);
        EXPECT_TRUE(Access::isOpen(*panel)) << "the removal was handled during the hold";
        EXPECT_TRUE(panel->isEnabled());
        EXPECT_TRUE(takeReports().empty()) << "the arrival or the wake was handled during the hold";
    }
    const auto askedForTheVersion = [&] {
        const auto sent = device.receivedReports();
        return std::find(sent.begin(), sent.end(), Report { 1, 0, 0 }) != sent.end();
    };
    ASSERT_TRUE(pumpUntil([&] { return Access::isOpen(*panel) && askedForTheVersion(); }))
        << "the notices that waited were not handled, or the arrival came before the removal";
    EXPECT_TRUE(panel->isEnabled());
    EXPECT_TRUE(Access::hasReader(*panel));
}

TEST_F(Presence, AudioDevicesAreFoundByTheirNameAndMaker)
{
    struct Case
    {
        const char* name;
        const char* maker;
        bool found;
    };
    const Case cases[] = {
        { "Veltrix Q480", "Maravell", true },
        { "VELTRIX q480", "maravell", true }, // whole name and maker ignore case
        { "Veltrix", "Maravell", true },      // a leading part, with case
        { "", "Maravell", true },             // the empty leading part
        { "veltrix", "Maravell", false },     // a leading part must match case
        { "Veltrix Q480 Pro", "Maravell", false },
        { "Veltrix Q480", "Maravel", false },
        { "Other", "Maravell", false },
    };
    auto* audio = audioSystem();
    ASSERT_NE(audio, nullptr);
    for (const auto& c : cases)
    {
        VirtualAudio::reset();
        gInAudioObjectID = 0;
        gOutAudioObjectID = 0;
        VirtualAudio::add({ {}, "Some Card", "Maravell", true, true, 48000 });
        const auto id = VirtualAudio::add({ {}, c.name, c.maker, true, true, 48000 });
        KPX_DEVICE_DESC desc;
        CreateInputDeviceArray("Veltrix Q480", "Maravell", &desc);
        EXPECT_EQ(gInAudioObjectID.load(), c.found ? id : 0u) << c.name << " / " << c.maker;
        EXPECT_EQ(gOutAudioObjectID.load(), c.found ? id : 0u) << c.name << " / " << c.maker;
        audio->removePropertyListeners(&desc);
    }
    gInAudioObjectID = 0;
    gOutAudioObjectID = 0;
    releaseAudioSystem();
}

TEST_F(Presence, OneSidesRateChangeIsFollowedByTheOther)
{
    startWithDevice();
    for (double rate : { 96000.0, 44100.0 })
    {
        VirtualAudio::changeRateFromOutside(audioOut, rate);
        VirtualAudio::flushNotifications();
        EXPECT_EQ(VirtualAudio::rateOf(audioIn), rate);
        VirtualAudio::changeRateFromOutside(audioIn, 48000);
        VirtualAudio::flushNotifications();
        EXPECT_EQ(VirtualAudio::rateOf(audioOut), 48000);
    }
}

// The stored rate is applied to both sides at arrival, whatever rates they
// had, and however they differed.
struct StoredRate
{
    int stored;
    double inputBefore, outputBefore;
};
void PrintTo(const StoredRate& c, std::ostream* os)
{
    *os << c.stored << " Hz, sides at " << c.inputBefore << " and " << c.outputBefore << " Hz";
}
struct PresenceRate : PresenceFixture, ::testing::WithParamInterface<StoredRate>
{
};

TEST_P(PresenceRate, StoredRateIsAppliedToBothSidesAtArrival)
{
    const StoredRate c = GetParam();
    storeSettings([&](VELTRIX_MIXER& m) { m.sampleRate = c.stored; });
    addAudioDevices(c.inputBefore);
    if (c.outputBefore != c.inputBefore)
        VirtualAudio::changeRateFromOutside(audioOut, c.outputBefore);
    attachment.emplace(device);
    startPanel();
    ASSERT_TRUE(pumpUntil([&] { return Access::isOpen(*panel) && panel->isEnabled(); }));
    VirtualAudio::flushNotifications();
    EXPECT_EQ(VirtualAudio::rateOf(audioIn), c.stored);
    EXPECT_EQ(VirtualAudio::rateOf(audioOut), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Rates, PresenceRate,
                         ::testing::Values(StoredRate { 44100, 96000, 96000 },  // both sides alike
                                           StoredRate { 88200, 48000, 96000 }), // the sides differ: outputs first
                         [](const auto& info) { return "stored" + std::to_string(info.param.stored); });

TEST_F(Presence, WakeAsksForTheVersionTwice200msApart)
{
    startWithDevice();
    auto stamping = std::make_shared<StampingDevice>(ghidInterface);
    ghidInterface = stamping;
    VirtualPower::sleep();
    pump(50);
    EXPECT_TRUE(stamping->sent.empty()) << "sleep sent something";
    VirtualPower::wake();
    ASSERT_TRUE(pumpUntil([&] { return stamping->sent.size() >= 2; }));
    EXPECT_EQ(stamping->sent[0].second, (Report { 1, 0, 0 }));
    EXPECT_EQ(stamping->sent[1].second, (Report { 1, 0, 0 }));
    EXPECT_GE(msBetween(stamping->sent[0].first, stamping->sent[1].first), 200);
    EXPECT_TRUE(panel->isTimerRunning(refreshTimer));
}

TEST_F(Presence, SleepAndWakeWithoutADeviceSendNothing)
{
    addAudioDevices();
    startPanel();
    VirtualPower::sleep();
    VirtualPower::wake();
    pump(300);
    EXPECT_TRUE(device.receivedReports().empty());
    EXPECT_FALSE(panel->isEnabled());
}

// An arrival notice for a device that is already open (here a USB plug notice
// after the HID one) keeps the user's settings and the device as they are.
TEST_F(Presence, ArrivalWhileOpenKeepsTheRecordsAndTheDevice)
{
    storeSettings([](VELTRIX_MIXER& m) { m.pad2 = 1; m.output = 1; m.sampleRate = 48000; });
    startWithDevice();
    ASSERT_EQ(mixer().pad2, 1);
    takeReports();
    const auto before = mixer().vol34.load();

    VirtualUsb::plug({ "Maravell", "Q480 MIDI", 0x17C8, 0x700B, {} });
    pump(100);
    EXPECT_TRUE(Access::isOpen(*panel));
    EXPECT_TRUE(panel->isEnabled());
    EXPECT_EQ(mixer().pad2, 1);
    EXPECT_EQ(mixer().output, 1);
    EXPECT_EQ(mixer().vol34.load(), before);
    EXPECT_EQ(mixer().sampleRate, 48000);
    EXPECT_NE(mixer().firmwareMajor, 0);

    // What is saved afterwards is still the user's.
    panel->saveMixerProperties();
    ASSERT_TRUE(panel->settings().flush());
    VELTRIX_MIXER stored;
    panel->settings().restoreMixerProperties(&stored);
    EXPECT_EQ(stored.pad2, 1);
    EXPECT_EQ(stored.output, 1);
    EXPECT_EQ(stored.sampleRate, 48000);
}

// Started with the interface plugged in: the USB notice at registration
// comes before the HID one, so its arrival cannot open the device; the HID
// notice's arrival then does.
TEST_F(Presence, StartWithTheDevicePluggedIn)
{
    addAudioDevices();
    VirtualUsb::plug({ "Maravell", "Q480 MIDI", 0x17C8, 0x700B, {} });
    attachment.emplace(device);
    startPanel();
    EXPECT_FALSE(panel->isEnabled()) << "opened before the HID notice";
    EXPECT_TRUE(Access::flagExists(*panel));
    ASSERT_TRUE(pumpUntil([&] { return Access::isOpen(*panel) && panel->isEnabled(); }));
}

TEST_F(Presence, ShutdownClosesTheDeviceAndEndsTheReader)
{
    startWithDevice();
    panel->closeDevice();
    EXPECT_FALSE(Access::flagExists(*panel));
    EXPECT_FALSE(Access::hasReader(*panel));
    EXPECT_FALSE(ghidInterface);
    takeReports();
    panel->initValuesToHardware();
    EXPECT_TRUE(device.receivedReports().empty());
}
} // namespace
