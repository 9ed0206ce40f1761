// SPDX-License-Identifier: GPL-3.0-or-later
// The session with the interface on its own, as the headless panel runs it:
// no component, no display. Arrival sends the stored record in order, removal
// saves, a wake re-asks and a re-plug during sleep re-opens, apply sends and
// saves, q480ctl's requests take the same path, a firmware mismatch is
// reported.
#include "DeviceProtocol.h"
#include "MixerKeys.h"
#include "PanelIdentity.h"
#include "PanelRequest.h"
#include "PanelSession.h"
#include "RegisterDeviceCallBacks.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "VirtualQ480Hid.h"
#include "WindowHandOver.h"
#include "Waiting.h"
#include "platform/virtual/AudioDevices_virtual.h"
#include "platform/virtual/HidPlatform_virtual.h"
#include "platform/virtual/PowerNotices_virtual.h"
#include "platform/virtual/UsbNotices_virtual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace q480::platform;
using Report = VirtualQ480Hid::Report;

namespace
{
// A private settings folder for the life of the object.
struct PrivateConfig
{
    juce::File folder = q480test::makeTempFolder("q480-session-test");
    ScopedEnv home { "HOME", folder.getFullPathName() };
    ScopedEnv config { "XDG_CONFIG_HOME", folder.getChildFile(".config").getFullPathName() };
    PrivateConfig() { folder.createDirectory(); }
    ~PrivateConfig() { folder.deleteRecursively(); }
};

void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

struct Session : ::testing::Test
{
    PrivateConfig home;
    VirtualQ480Hid device;
    std::optional<HidVirtual::ScopedAttachment> attachment;
    AudioDeviceId audioIn = 0, audioOut = 0;
    std::unique_ptr<PanelSession> session;
    std::vector<std::pair<int, int>> mismatches;

    Session()
    {
        VirtualAudio::reset();
        VirtualUsb::reset();
    }
    ~Session() override
    {
        session.reset();
        attachment.reset();
        VirtualAudio::reset();
        VirtualUsb::reset();
    }

    // Settings as an earlier run of this version left them.
    static void storeSettings(const std::function<void(VELTRIX_MIXER&)>& edit)
    {
        MixerSettings store(PanelIdentity::applicationVersion, {});
        VELTRIX_MIXER m;
        store.restoreMixerProperties(&m);
        edit(m);
        store.saveMixerProperties(m);
        ASSERT_TRUE(store.flush());
    }
    // What the settings file holds now (a fresh store reads it from disk).
    static juce::String stored(const char* key)
    {
        MixerSettings store(PanelIdentity::applicationVersion, {});
        return store.value(key);
    }

    // Audio devices, the device plugged in, the session started alone: the
    // HID notice leads to the arrival.
    void startWithDevice(double rate = 96000.0)
    {
        audioIn = VirtualAudio::add({ {}, "Veltrix Q480", "Maravell", true, false, rate });
        audioOut = VirtualAudio::add({ {}, "Veltrix Q480", "Maravell", false, true, rate });
        attachment.emplace(device);
        session = std::make_unique<PanelSession>(nullptr, nullptr);
        session->onFirmwareMismatch = [this](int major, int minor) { mismatches.emplace_back(major, minor); };
        session->registerDeviceCallbacks();
        ASSERT_TRUE(pumpUntil([&] { return session->deviceOpen(); })) << "the device never opened";
        ASSERT_TRUE(pumpUntil([&] { return session->mixer.firmwareMajor != 0; })) << "no version answer";
    }

    std::vector<Report> takeReports()
    {
        auto r = device.receivedReports();
        device.clearReceivedReports();
        return r;
    }

    // The reports up to and including the first version query.
    static std::vector<Report> upToVersionQuery(const std::vector<Report>& reports)
    {
        std::vector<Report> r;
        for (auto& report : reports)
        {
            r.push_back(report);
            if (report == Report { 1, 0, 0 })
                break;
        }
        return r;
    }

    static Report volume(uint8_t code, int word) { return { code, uint8_t(word >> 8), uint8_t(word & 0xFF) }; }
};

const std::vector<Report> storedRecordReports {
    { 6, 0, 1 },
    { 7, 0, 0 },
    { 8, 0, 0 },
    { 9, 0, 1 },
    { 17, 0, 0 },
    { 15, 0, 1 },
    { 14, 0, 0 },
    { 10, 0, 1 },
    { 2, 0x9C, 0 },
    { 3, 0xEC, 0 },
    { 4, 0x9C, 0 },
    { 11, 0, 1 },
    { 12, 0, 0 },
    { 13, 0, 0 },
    { 1, 0, 0 },
};

void storeTheUsersRecord(VELTRIX_MIXER& m)
{
    m.pad1 = 1;
    m.hpf2 = 1;
    m.outputMonitor = 1;
    m.output = 1;
    m.vol34 = 0xEC00;
    m.mute12 = 1;
    m.sampleRate = 48000;
}

TEST_F(Session, ArrivalSendsTheStoredRecordInOrderThenAsksForTheVersion)
{
    storeSettings(storeTheUsersRecord);
    startWithDevice(96000.0);
    EXPECT_EQ(upToVersionQuery(device.receivedReports()), storedRecordReports);
    EXPECT_EQ(VirtualAudio::rateOf(audioIn), 48000.0);
    EXPECT_EQ(VirtualAudio::rateOf(audioOut), 48000.0);
    EXPECT_EQ(device.state().vol34, 0xEC00);
    EXPECT_EQ(session->mixer.mute12, 1);
}

// A device the session opened leaves: what it reported meanwhile is saved, the
// session is no longer connected and nothing more is sent; back, it gets the
// record it had.
TEST_F(Session, RemovalSavesAndArrivalAgainSendsTheSavedRecord)
{
    storeSettings(storeTheUsersRecord);
    startWithDevice();
    ASSERT_TRUE(pumpUntil([&] { return session->mixer.refreshCount == 0; }));
    ASSERT_TRUE(session->settings().flush());
    // As the reader stores a report, but with no refresh owed: only the
    // removal saves it.
    session->mixer.pad2 = 1;

    device.unplug();
    ASSERT_TRUE(pumpUntil([&] { return !session->deviceOpen(); }));
    ASSERT_TRUE(session->settings().flush());
    EXPECT_EQ(stored("PAD2"), "1") << "the record was not saved at removal";
    takeReports();
    EXPECT_TRUE(session->apply(PanelSession::keyOf(&VELTRIX_MIXER::hpf1), 1).ok);
    pump(20);
    EXPECT_TRUE(takeReports().empty()) << "sent with no device";
    ASSERT_TRUE(session->settings().flush());
    EXPECT_EQ(stored("HPF1"), "0") << "saved with no device";

    device.replug();
    ASSERT_TRUE(pumpUntil([&] { return session->deviceOpen(); }));
    auto expected = storedRecordReports;
    expected[1] = { 7, 0, 1 };
    EXPECT_EQ(upToVersionQuery(takeReports()), expected);
}

TEST_F(Session, WakeAsksForTheVersionAgainAndAReplugDuringSleepReopens)
{
    storeSettings(storeTheUsersRecord);
    startWithDevice();
    pump(100);
    takeReports();
    VirtualPower::sleep();
    VirtualPower::wake();
    const auto versionQueries = [&] {
        const auto r = device.receivedReports();
        return std::count(r.begin(), r.end(), Report { 1, 0, 0 });
    };
    ASSERT_TRUE(pumpUntil([&] { return versionQueries() >= 2; }));
    EXPECT_TRUE(session->deviceOpen());

    // The interface re-enumerates while the machine sleeps.
    VirtualPower::sleep();
    pump(20);
    device.unplug();
    ASSERT_TRUE(pumpUntil([&] { return !session->deviceOpen(); }));
    takeReports();
    device.replug();
    VirtualPower::wake();
    ASSERT_TRUE(pumpUntil([&] { return session->deviceOpen(); }));
    EXPECT_EQ(upToVersionQuery(device.receivedReports()), storedRecordReports);
}

// apply: the record, the device and the settings, for each kind of field.
TEST_F(Session, ApplySendsAndSaves)
{
    startWithDevice();
    pump(100);
    struct Case
    {
        MixerField VELTRIX_MIXER::*field;
        int32_t value;
        Report sent;
        const char* key;
    };
    const Case cases[] = {
        { &VELTRIX_MIXER::pad1, 1, { 6, 0, 1 }, "PAD1" },
        { &VELTRIX_MIXER::vol34, 0xEC00, { 3, 0xEC, 0x00 }, "Vol34" },
        { &VELTRIX_MIXER::output, 2, { 10, 0, 2 }, "Output" },
        { &VELTRIX_MIXER::muteHP, 1, { 13, 0, 1 }, "MuteHP" },
        { &VELTRIX_MIXER::directMonoStereo, 1, { 17, 0, 1 }, "DirectMonoStereo" },
    };
    for (const auto& c : cases)
    {
        takeReports();
        EXPECT_TRUE(session->apply(PanelSession::keyOf(c.field), c.value).ok);
        EXPECT_EQ(session->mixer.*c.field, c.value) << c.key;
        EXPECT_EQ(takeReports(), std::vector<Report> { c.sent }) << c.key;
    }
    // The sample rate goes to the sound system, not the device.
    EXPECT_TRUE(session->apply(PanelSession::keyOf(&VELTRIX_MIXER::sampleRate), 44100).ok);
    EXPECT_EQ(VirtualAudio::rateOf(audioOut), 44100.0);
    EXPECT_TRUE(takeReports().empty());
    // One the sound system refuses is not kept.
    VirtualAudio::setRateCallsFail(audioOut, true);
    const auto refused = session->apply(PanelSession::keyOf(&VELTRIX_MIXER::sampleRate), 88200);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.contains("88200 Hz")) << refused.message;
    EXPECT_EQ(session->mixer.sampleRate, 44100);

    ASSERT_TRUE(session->settings().flush());
    for (const auto& c : cases)
        EXPECT_EQ(stored(c.key), juce::String(c.value)) << c.key;
    EXPECT_EQ(stored("SR"), "44100");
}

// q480ctl's requests: status says the session runs alone; a change takes the
// path of apply; none is taken without a device.
TEST_F(Session, RequestsGoThroughApply)
{
    startWithDevice();
    pump(100);
    takeReports();
    const auto status = PanelRequest::decodeReply(session->handleRequest(PanelRequest::encodeStatus()));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->values["device"], "1");
    EXPECT_EQ(status->values["headless"], "1");
    EXPECT_EQ(status->values["firmware"], "1.3");

    const auto* hpf1 = findMixerKeyByField("hpf1");
    ASSERT_NE(hpf1, nullptr);
    const auto set = PanelRequest::decodeReply(session->handleRequest(PanelRequest::encodeSet(*hpf1, 1)));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, PanelRequest::Status::ok) << set->message;
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 8, 0, 1 } }));
    ASSERT_TRUE(session->settings().flush());
    EXPECT_EQ(stored("HPF1"), "1");

    device.unplug();
    ASSERT_TRUE(pumpUntil([&] { return !session->deviceOpen(); }));
    const auto refused = PanelRequest::decodeReply(session->handleRequest(PanelRequest::encodeSet(*hpf1, 0)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, PanelRequest::Status::noDevice);
    EXPECT_EQ(session->mixer.hpf1, 1);
}

// A change the device reports is saved by the refresh it owes, as with the
// window.
TEST_F(Session, WhatTheDeviceReportsIsSaved)
{
    startWithDevice();
    device.turnKnob(-9);
    const int vol12 = device.state().vol12;
    ASSERT_TRUE(pumpUntil([&] { return session->mixer.vol12 == vol12; }));
    ASSERT_TRUE(pumpUntil([&] { return session->mixer.refreshCount == 0; }));
    ASSERT_TRUE(session->settings().flush());
    EXPECT_EQ(stored("Vol12"), juce::String(vol12));
}

TEST_F(Session, FirmwareMismatchIsReportedOncePerArrival)
{
    struct Case
    {
        int major, minor;
        bool mismatch;
    };
    for (const auto c : { Case { 1, 2, true }, Case { 2, 0, true }, Case { 1, 3, false } })
    {
        device.setFirmwareVersion(c.major, c.minor);
        mismatches.clear();
        startWithDevice();
        session->timerCallback(firmwareCheckTimer);
        EXPECT_EQ(session->firmwareMismatch(), c.mismatch) << c.major << "." << c.minor;
        EXPECT_EQ(mismatches.size(), c.mismatch ? 1u : 0u) << c.major << "." << c.minor;
        if (c.mismatch)
        {
            EXPECT_EQ(mismatches[0], std::make_pair(c.major, c.minor));
        }
        const auto status = PanelRequest::decodeReply(session->handleRequest(PanelRequest::encodeStatus()));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->values["firmware"], juce::String(c.major) + "." + juce::String(c.minor));
        session.reset();
        attachment.reset();
        VirtualAudio::reset();
    }
}

// No answer yet: the check waits and asks again later; it never reports.
TEST_F(Session, NoVersionYetIsNoMismatch)
{
    startWithDevice();
    session->mixer.firmwareMajor = 0;
    session->timerCallback(firmwareCheckTimer);
    EXPECT_TRUE(mismatches.empty());
    EXPECT_FALSE(session->firmwareMismatch());
}
} // namespace

namespace
{
// What a start with a display hands a headless panel: only the names a window
// needs, whole lines, no control characters, a display named.
TEST(WindowHandOverRequest, CarriesTheDesktopsEnvironmentAndRefusesAnythingElse)
{
    juce::StringPairArray environment(false);
    environment.set("DISPLAY", ":1");
    environment.set("XAUTHORITY", "/run/user/1000/.mutter-Xwaylandauth.X1");
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
    environment.set("LD_PRELOAD", "/tmp/evil.so"); // not a window's
    const auto request = WindowHandOver::encode(environment);
    EXPECT_TRUE(WindowHandOver::isWindowRequest(request));
    EXPECT_FALSE(request.contains("LD_PRELOAD"));
    const auto decoded = WindowHandOver::decode(request);
    ASSERT_TRUE(decoded.environment) << decoded.error;
    EXPECT_EQ(decoded.environment->size(), 3);
    EXPECT_EQ((*decoded.environment)["XAUTHORITY"], "/run/user/1000/.mutter-Xwaylandauth.X1");

    const juce::String head = juce::String(WindowHandOver::header) + "\n";
    struct Case
    {
        juce::String request;
        const char* error;
    };
    const Case refused[] = {
        { head + "DISPLAY=:1\nLD_PRELOAD=/tmp/evil.so\n", "\"LD_PRELOAD\" is not carried" },
        { head + "XAUTHORITY=/x\n", "no DISPLAY" },
        { head + "DISPLAY=\n", "no DISPLAY" },
        { head + "DISPLAY\n", "without \"=\"" },
        { head + "DISPLAY=:1\tx\n", "control character" },
        { head + "DISPLAY=" + juce::String::repeatedString("x", WindowHandOver::maxValueLength + 1), "too long" },
        { "Q480CTL 1\nstatus\n", "not a window request" },
    };
    for (const auto& c : refused)
    {
        const auto d = WindowHandOver::decode(c.request);
        EXPECT_FALSE(d.environment) << c.request;
        EXPECT_TRUE(d.error.contains(c.error)) << d.error;
    }
}
} // namespace
