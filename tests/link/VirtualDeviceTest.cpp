// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual Q480's HID side on its own, as a listener sees it.
#include "VirtualQ480Hid.h"

#include <gtest/gtest.h>

namespace
{
// Drives the virtual device directly, without transport or threads, and compares the reports it
// emits with exact lists. Recorder copies each report and plug change in the order of the calls,
// so the tests check order as well as content. The device holds a plain pointer to it, so each
// test removes the listener before it ends.
struct Recorder : VirtualQ480Hid::Listener
{
    std::vector<VirtualQ480Hid::Report> reports;
    std::vector<bool> plugs;
    void inputReport(const uint8_t* d, size_t n) override { reports.emplace_back(d, d + n); }
    void plugChanged(bool p) override { plugs.push_back(p); }
};

bool write(VirtualQ480Hid& d, std::initializer_list<uint8_t> bytes)
{
    std::vector<uint8_t> v(bytes);
    return d.receiveOutputReport(v.data(), v.size());
}
}

TEST(VirtualQ480HidModel, AppliesAndEchoesCommandsAndAnswersTheVersion)
{
    VirtualQ480Hid d;
    Recorder r;
    d.addListener(&r);
    d.setFirmwareVersion(1, 2);
    // The first is a version request, answered with 1 and 2; the next three are applied and
    // echoed. The last three are accepted, so the call returns true, but they bring no report. All
    // seven count as received.
    for (auto rep : { std::vector<uint8_t> { 1, 0, 0 }, { 2, 0x12, 0x34 }, { 10, 0, 2 }, { 17, 0, 1 }, { 16, 0, 1 }, { 33, 1, 1 }, { 6, 0, 1, 0 } })
        ASSERT_TRUE(d.receiveOutputReport(rep.data(), rep.size()));
    const std::vector<VirtualQ480Hid::Report> expected { { 1, 1, 2 }, { 2, 0x12, 0x34 }, { 10, 0, 2 }, { 17, 0, 1 } };
    EXPECT_EQ(r.reports, expected);
    EXPECT_EQ(d.state().vol12, 0x1234);
    EXPECT_EQ(d.state().output, 2);
    EXPECT_EQ(d.state().phantom48V, 0); // +48 V is a hardware switch
    EXPECT_EQ(d.receivedReports().size(), 7u);
    d.removeListener(&r);
}

TEST(VirtualQ480HidModel, FrontPanelActsOnTheSelectedOutput)
{
    VirtualQ480Hid d;
    Recorder r;
    d.addListener(&r);
    d.turnKnob(1);                                 // 1/2: step 200 -> 199
    d.pressButton(VirtualQ480Hid::Button::output); // -> 3/4
    d.turnKnob(-1000);                             // clamps at the quietest step
    d.pressButton(VirtualQ480Hid::Button::mute);   // mutes 3/4
    d.pressButton(VirtualQ480Hid::Button::output);
    d.pressButton(VirtualQ480Hid::Button::output); // wraps to 1/2
    d.turnKnob(1000);                              // clamps at step 0
    // The volume bytes, high byte first, are 65536 minus 128 times the step. Step 199 gives 40064,
    // which is 0x9C80; the lower clamp 0x0300 is step 506; step 0 gives 0. Report 2 carries
    // outputs 1/2 and report 3 outputs 3/4.
    const std::vector<VirtualQ480Hid::Report> expected {
        { 2, 0x9C, 0x80 },
        { 10, 0, 1 },
        { 3, 0x03, 0x00 },
        { 12, 0, 1 },
        { 10, 0, 2 },
        { 10, 0, 0 },
        { 2, 0, 0 },
    };
    EXPECT_EQ(r.reports, expected);
    d.removeListener(&r);
}

TEST(VirtualQ480HidModel, UnpluggedItIsSilentAndRefusesWrites)
{
    VirtualQ480Hid d;
    Recorder r;
    d.addListener(&r);
    d.unplug();
    // A repeated unplug is not reported again, so plugs holds a single false.
    d.unplug();
    d.feedLevels(1, 2, 3, 4);
    EXPECT_FALSE(write(d, { 6, 0, 1 }));
    d.replug();
    // Out-of-range levels are clamped, not masked: 20 becomes 15 and -1 becomes 0, giving 0xF0.
    d.feedLevels(20, -1, 3, 4); // levels are 4-bit
    EXPECT_EQ(r.plugs, (std::vector<bool> { false, true }));
    EXPECT_EQ(r.reports, (std::vector<VirtualQ480Hid::Report> { { 33, 0xF0, 0x34 } }));
    d.removeListener(&r);
}
