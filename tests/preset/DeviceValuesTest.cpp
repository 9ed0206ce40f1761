// SPDX-License-Identifier: GPL-3.0-or-later
// Every value the device can report for a mixer field survives the panel's
// save, a restart, a replug and a preset save and load: the same bytes go
// back to the device. Values no device can send, put in the settings file by
// hand, give the field's fall-back and never reach the wire as something else.
// Against the virtual Q480, headless.
#include "CtlCommandLine.h"
#include "MixerEdgeValues.h"
#include "PresenceFixture.h"
#include "TempFolder.h"

using namespace juce;

namespace
{
// The fields the device reports, in the order the arrival sends them; each
// one's command and kind are the mixer table's.
struct Field
{
    const MixerKey& key;
    uint8_t code;
    MixerField VELTRIX_MIXER::*field;
    bool volume;
    bool sentAsOnOff; // PAD and high-pass go to the device as 0 or 1

    Field(MixerField VELTRIX_MIXER::*f, bool onOff = false)
        : key(*findMixerKey(f)), code(uint8_t(key.command)), field(f), volume(key.kind == MixerKey::Kind::volume),
          sentAsOnOff(onOff)
    {
    }
};

using M = VELTRIX_MIXER;
const Field kFields[] = {
    { &M::pad1, true },
    { &M::pad2, true },
    { &M::hpf1, true },
    { &M::hpf2, true },
    { &M::directMonoStereo },
    { &M::outputMonitor },
    { &M::direct },
    { &M::output },
    { &M::vol12 },
    { &M::vol34 },
    { &M::volHP },
    { &M::mute12 },
    { &M::mute34 },
    { &M::muteHP },
};

// One row per column: each field gets its kind's value of that column.
int valueOf(const Field& f, size_t column)
{
    return q480test::edgeValue(f.key, column);
}

Report reportOf(const Field& f, int v)
{
    return f.volume ? Report { f.code, uint8_t(v >> 8), uint8_t(v & 0xFF) } : Report { f.code, 0, uint8_t(v) };
}

// What the arrival sends for a record holding v in every field, in arrival order.
std::vector<Report> arrivalFor(const std::function<int(const Field&)>& v)
{
    std::vector<Report> r;
    for (const auto& f : kFields)
        r.push_back(reportOf(f, f.sentAsOnOff ? int(v(f) != 0) : v(f)));
    return r;
}

// The reports up to the first version query.
std::vector<Report> untilVersionQuery(const std::vector<Report>& reports)
{
    std::vector<Report> r;
    for (const auto& report : reports)
    {
        if (report == Report { 1, 0, 0 })
            break;
        r.push_back(report);
    }
    return r;
}

struct DeviceValues : PresenceFixture
{
    File folder = q480test::makeTempFolder("q480-device-values");
    ~DeviceValues() override { folder.deleteRecursively(); }

    bool recordHolds(const std::function<int(const Field&)>& v)
    {
        for (const auto& f : kFields)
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
        for (const auto& f : kFields)
            device.sendRawReport(reportOf(f, v(f)));
        ASSERT_TRUE(pumpUntil([&] { return recordHolds(v) && mixer().refreshCount == 0; }));

        // q480ctl get shows and answers what the panel holds.
        const auto status = PanelRequest::decodeReply(panel->handleRequest(PanelRequest::encodeStatus()));
        ASSERT_TRUE(status);
        for (const auto& f : kFields)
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
        for (const auto& f : kFields)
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
