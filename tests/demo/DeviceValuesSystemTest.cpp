// SPDX-License-Identifier: GPL-3.0-or-later
// The real control panel under the real Linux backends against the virtual
// Q480 at the kernel boundary (umockdev): every value the device reports for
// a mixer field is saved, and after a restart of the panel and a replug of
// the device the same bytes go back to it. Values no device can send, put in
// the settings file by hand, give the field's fall-back on the wire.
#include "DemoTestSupport.h"
#include "DeviceValueFields.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace demotest;
using Report = VirtualQ480Hid::Report;

namespace
{
using namespace q480test;
using Field = DeviceField;
using Values = FieldValues;

// How long the panel may take to open the device, save a change (its save
// delay is 3 s) or come up again.
constexpr auto kPanelBound = std::chrono::seconds(30);
// The panel saves 3 s after the last change: reports sent again before that
// would only push the save out.
constexpr auto kReportAgain = std::chrono::seconds(5);

// The first columns of the values a device can send: the edges, the words
// off the knob's table (0x7F00 as the hardware knob reports it) and bytes
// past the controls' 0 to 2. Each column costs a restart of the real panel.
constexpr size_t kColumns = 4;
int valueOf(const Field& f, size_t column)
{
    return f.volume ? q480test::kVolumeEdgeWords[column] : q480test::kByteEdgeValues[column];
}

juce::String savedValue(const DemoSession& session, const char* key)
{
    auto xml = juce::parseXML(juce::File(session.settingsFile()));
    if (xml != nullptr)
        for (auto* value : xml->getChildIterator())
            if (value->getStringAttribute("name") == key)
                return value->getStringAttribute("val");
    return {};
}

bool savedHolds(const DemoSession& session, const Values& v)
{
    for (const auto& f : arrivalFields())
        if (savedValue(session, f.key.name) != juce::String(v(f)))
            return false;
    return true;
}

class DeviceValuesSystem : public ::testing::Test
{
protected:
    XServer x;
    VirtualQ480Rig rig { 1, 3 };
    DemoSession session { rig.folder(), rig.folder() + "/config" };

    void SetUp() override
    {
        ASSERT_TRUE(VirtualQ480Rig::preloadActive()) << "run under the umockdev preload";
        ASSERT_GT(x.pid, 0) << "Xvfb did not start";
    }
    void TearDown() override { session.stop(); }

    // What the panel sent up to its version query, once it asked.
    std::vector<Report> arrivalReports()
    {
        if (!eventually([&] { return hasVersionQuery(rig.model().receivedReports()); }, kPanelBound))
            return {};
        return untilVersionQuery(rig.model().receivedReports());
    }

    std::vector<Report> restartPanel()
    {
        session.stopPanel();
        rig.model().clearReceivedReports();
        if (!session.startPanel(Q480_PANEL_EXECUTABLE, false))
            return {};
        return arrivalReports();
    }

    // The device reports every field's value (again, should the panel's
    // reader not have had its handle open yet) until the panel saved them.
    bool reportUntilSaved(const Values& v)
    {
        auto sent = std::chrono::steady_clock::time_point();
        return eventually(
            [&] {
                if (savedHolds(session, v))
                    return true;
                if (std::chrono::steady_clock::now() - sent > kReportAgain)
                {
                    for (const auto& f : arrivalFields())
                        rig.model().sendRawReport(reportOf(f, v(f)));
                    sent = std::chrono::steady_clock::now();
                }
                return false;
            },
            kPanelBound);
    }

    // Whether the panel has the device's hidraw node open.
    bool panelHoldsDevice() const
    {
        const auto fds = juce::File("/proc/" + juce::String(session.panelPid()) + "/fd");
        for (const auto& fd : fds.findChildFiles(juce::File::findFiles, false))
            if (fd.getLinkedTarget().getFileName().startsWith("hidraw"))
                return true;
        return false;
    }

    std::vector<Report> replug()
    {
        rig.unplug();
        // The panel lets go before the device comes back, as after a real
        // unplug of some length.
        if (!eventually([&] { return !panelHoldsDevice(); }, kPanelBound))
        {
            ADD_FAILURE() << "the panel kept the device open after the unplug";
            return {};
        }
        rig.model().clearReceivedReports();
        if (!rig.plug())
        {
            ADD_FAILURE() << "no plug";
            return {};
        }
        auto r = arrivalReports();
        if (r.empty())
            ADD_FAILURE() << "no arrival; received " << rig.model().receivedReports().size() << " holds " << panelHoldsDevice()
                          << " panel running " << session.panelRunning();
        return r;
    }
};

TEST_F(DeviceValuesSystem, EveryReportedValueComesBackAfterRestartAndReplug)
{
    ASSERT_TRUE(session.startPanel(Q480_PANEL_EXECUTABLE, false)) << "the panel did not start";
    ASSERT_TRUE(rig.plug());
    ASSERT_FALSE(arrivalReports().empty()) << "the panel never asked for the firmware version";

    for (size_t column = 0; column < kColumns; ++column)
    {
        const Values v = [column](const Field& f) { return valueOf(f, column); };
        SCOPED_TRACE("volume word " + juce::String(q480test::kVolumeEdgeWords[column]) + ", byte "
                     + juce::String(q480test::kByteEdgeValues[column]));
        // The panel's reader opens its own handle a moment after the
        // arrival and then reads what the device queued meanwhile (its echo
        // of the arrival's record) in order. A marker first: once the panel
        // saved it, everything before it has been read.
        const Values marker = [column](const Field& f) { return f.volume ? 0x4321 + int(column) : 100 + int(column); };
        ASSERT_TRUE(reportUntilSaved(marker)) << "the marker was not saved";
        ASSERT_TRUE(reportUntilSaved(v)) << "saved Vol12 " << savedValue(session, "Vol12") << ", Output "
                                         << savedValue(session, "Output");

        EXPECT_EQ(restartPanel(), arrivalFor(v)) << "after the restart";
        // One replug, after the last restart.
        if (column + 1 == kColumns)
        {
            EXPECT_EQ(replug(), arrivalFor(v)) << "after the replug";
        }
    }
}

// Every panel started anew, under the same testbed, is told of a replug:
// its udev monitor is a new socket at the place of its predecessor's.
TEST_F(DeviceValuesSystem, EveryRestartedPanelSeesTheReplug)
{
    ASSERT_TRUE(session.startPanel(Q480_PANEL_EXECUTABLE, false)) << "the panel did not start";
    ASSERT_TRUE(rig.plug());
    ASSERT_FALSE(arrivalReports().empty()) << "the panel never asked for the firmware version";
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE("restart " + juce::String(round));
        ASSERT_FALSE(restartPanel().empty()) << "no arrival at the start";
        ASSERT_FALSE(replug().empty()) << "no arrival after the replug";
    }
}

TEST_F(DeviceValuesSystem, ValuesNoDeviceCanSendGiveTheFallBack)
{
    ASSERT_TRUE(session.startPanel(Q480_PANEL_EXECUTABLE, false)) << "the panel did not start";
    ASSERT_TRUE(rig.plug());
    ASSERT_FALSE(arrivalReports().empty());
    ASSERT_TRUE(eventually([&] { return savedValue(session, "CurrentVersion").isNotEmpty(); }, kPanelBound));
    session.stopPanel();

    // Each would reach the wire as another, valid-looking value if taken.
    const std::pair<const char*, const char*> hostile[] = {
        { "Vol12", "-1" },
        { "Vol34", "65536" },
        { "VolHP", "-256" },
        { "Output", "258" },
        { "Mute12", "-1" },
        { "Mute34", "256" },
        { "MuteHP", "-255" },
        { "Direct", "511" },
        { "PAD1", "-1" },
        { "HPF2", "99999999999" },
        { "OutputMonitor", "1000" },
        { "DirectMonoStereo", "-2" },
    };
    auto xml = juce::parseXML(juce::File(session.settingsFile()));
    ASSERT_NE(xml, nullptr);
    for (auto [key, value] : hostile)
        for (auto* e : xml->getChildWithTagNameIterator("VALUE"))
            if (e->getStringAttribute("name") == key)
                e->setAttribute("val", value);
    ASSERT_TRUE(xml->writeTo(juce::File(session.settingsFile())));

    rig.model().clearReceivedReports();
    ASSERT_TRUE(session.startPanel(Q480_PANEL_EXECUTABLE, false));
    EXPECT_EQ(arrivalReports(), arrivalFor([](const Field& f) { return f.volume ? 0x9C00 : 0; }));
}
} // namespace
