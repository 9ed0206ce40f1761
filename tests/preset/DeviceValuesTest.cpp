// SPDX-License-Identifier: GPL-3.0-or-later
// Every value the device can report for a mixer field survives the panel's
// save, a restart, a replug and a preset save and load: the same bytes go
// back to the device. Values no device can send, put in the settings file by
// hand, give the field's fall-back and never reach the wire as something else.
// Against the virtual Q480, headless.
#include "CtlCommandLine.h"
#include "DeviceValueFields.h"
#include "PresenceFixture.h"
#include "TempFolder.h"

using namespace juce;

namespace
{
using namespace q480test;
using Field = DeviceField;

// One row per column: each field gets its kind's value of that column.
int valueOf(const Field& f, size_t column)
{
    return q480test::edgeValue(f.key, column);
}

struct DeviceValues : PresenceFixture
{
    File folder = q480test::makeTempFolder("q480-device-values");
    ~DeviceValues() override { folder.deleteRecursively(); }

    bool recordHolds(const std::function<int(const Field&)>& v)
    {
        for (const auto& f : arrivalFields())
            if (mixer().*f.field != v(f))
                return false;
        return true;
    }

    // The panel ends (its settings written) and starts again with the device
    // present: what its arrival sends.
    std::vector<Report> restart()
    {
        panel.reset();
        takeReports();
        startPanel();
        if (!pumpUntil([&] { return Access::isOpen(*panel) && mixer().firmwareMajor != 0; }))
            return {};
        return untilVersionQuery(takeReports());
    }

    std::vector<Report> replug()
    {
        device.unplug();
        if (!pumpUntil([&] { return !Access::flagExists(*panel); }))
            return {};
        takeReports();
        device.replug();
        if (!pumpUntil([&] { return Access::isOpen(*panel) && mixer().firmwareMajor != 0; }))
            return {};
        return untilVersionQuery(takeReports());
    }
};

TEST_F(DeviceValues, EveryReportedValueComesBackAfterRestartReplugAndPreset)
{
    startWithDevice();
    for (size_t column = 0; column < q480test::kEdgeColumns; ++column)
    {
        const auto v = [column](const Field& f) { return valueOf(f, column); };
        SCOPED_TRACE("volume word " + String(q480test::kVolumeEdgeWords[column]) + ", byte "
                     + String(q480test::kByteEdgeValues[column]));
        for (const auto& f : arrivalFields())
            device.sendRawReport(reportOf(f, v(f)));
        ASSERT_TRUE(pumpUntil([&] { return recordHolds(v) && mixer().refreshCount == 0; }));

        // q480ctl get shows and answers what the panel holds.
        const auto status = PanelRequest::decodeReply(panel->handleRequest(PanelRequest::encodeStatus()));
        ASSERT_TRUE(status);
        for (const auto& f : arrivalFields())
        {
            const auto json = JSON::parse(q480ctl::formatGet(*status, f.key, true).text);
            EXPECT_EQ(int(json["value"]), v(f)) << f.key.name;
            EXPECT_EQ(json["text"].toString(), q480ctl::describeValue(f.key, v(f))) << f.key.name;
        }

        // The panel's knob shows a word off its table at step 108; nothing
        // the panel does with the picture changes the stored word.
        EXPECT_EQ(restart(), arrivalFor(v)) << "after the restart";
        EXPECT_EQ(replug(), arrivalFor(v)) << "after the replug";

        // Saved as a preset, loaded over other values: the same bytes again.
        const auto file = folder.getChildFile("device " + String(int(column)) + ".q480preset");
        ASSERT_EQ(panel->savePresetFile(file), "");
        for (const auto& f : arrivalFields())
            device.sendRawReport(reportOf(f, f.volume ? 0x9C00 : 0));
        ASSERT_TRUE(pumpUntil([&] { return mixer().vol12 == 0x9C00 && mixer().pad1 == 0 && mixer().refreshCount == 0; }));
        takeReports();
        ASSERT_EQ(panel->loadPresetFile(file), "");
        EXPECT_EQ(takeReports(), arrivalFor(v)) << "after the preset load";
        ASSERT_TRUE(pumpUntil([&] { return mixer().refreshCount == 0; }));
    }
}

// Values no device can send, written into the settings file by hand: each
// gives its field's fall-back, and only that field's.
TEST_F(DeviceValues, ValuesNoDeviceCanSendGiveTheFallBack)
{
    startWithDevice();
    ASSERT_TRUE(pumpUntil([&] { return mixer().refreshCount == 0; })); // the refresh saves the record
    const auto settingsFile = panel->settings().settingsFile();
    panel.reset();

    struct Case
    {
        const char* key;
        const char* stored;
        int fallback;
    };
    const Case cases[] = {
        { "Vol12", "-1", 0x9C00 },    // not 0xFFFF
        { "Vol34", "65536", 0x9C00 }, // not 0x0000
        { "VolHP", "-32768", 0x9C00 },
        { "Output", "258", 0 }, // not 2
        { "Mute12", "-1", 0 },  // not 255
        { "Mute34", "256", 0 }, // not 0
        { "MuteHP", "99999999999", 0 },
        { "Direct", "-255", 0 },
        { "OutputMonitor", "1000", 0 },
        { "DirectMonoStereo", "511", 0 },
        { "PAD1", "-1", 0 },
        { "HPF2", "256", 0 },
    };
    auto xml = parseXML(settingsFile);
    ASSERT_NE(xml, nullptr);
    for (const auto& c : cases)
        for (auto* e : xml->getChildWithTagNameIterator("VALUE"))
            if (e->getStringAttribute("name") == c.key)
                e->setAttribute("val", c.stored);
    ASSERT_TRUE(xml->writeTo(settingsFile));

    startPanel();
    ASSERT_TRUE(pumpUntil([&] { return Access::isOpen(*panel) && mixer().firmwareMajor != 0; }));
    EXPECT_EQ(untilVersionQuery(takeReports()), arrivalFor([](const Field& f) { return f.volume ? 0x9C00 : 0; }));
}
} // namespace
