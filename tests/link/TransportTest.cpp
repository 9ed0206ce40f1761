// SPDX-License-Identifier: GPL-3.0-or-later
// The HID transport over the virtual backend: queue, cut, timeouts, removal.
#include "platform/virtual/HidPlatform_virtual.h"
#include "HidTransport.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

using namespace q480::platform;

namespace
{
// Opens virtual devices through rawhid_open and reads their reports with rawhid_receive, checking
// matching, queueing, timeouts and closing. Opened devices form a global linked list from
// first_hid to last_hid, each with its own queue. A receive gives the report's length, 0 when
// nothing came in time, or -1 once the entry is closed or its device is gone. The list outlives a
// test body, so the fixture frees it in TearDown.
constexpr int VID = 0x17C8, PID = 0x700B;

// An empty vector stands for both a timeout and a closed entry, so callers look at result to tell
// 0 from -1. The max() keeps -1 from forming an end before the beginning.
std::vector<uint8_t> receive(hid_entry* e, int timeoutMs, int& result)
{
    uint8_t buf[64] {};
    result = rawhid_receive(e, buf, timeoutMs);
    return std::vector<uint8_t>(buf, buf + std::max(result, 0));
}

class Transport : public ::testing::Test
{
protected:
    void TearDown() override { rawhid_open(-1, -1, -1, -1); } // frees the list while devices exist

    VirtualQ480Hid device;
    HidVirtual::ScopedAttachment attachment { device };
};
}

TEST_F(Transport, MatchingRules)
{
    // Both -1 and 0 leave a field open: four zeros still match the device. One given field that
    // differs, such as page 0xFF00, is enough to rule it out.
    const struct
    {
        int vid, pid, page, usage;
        int expected;
    } cases[] = {
        { VID, PID, -1, -1, 1 },
        { -1, -1, 0xFFC0, 0x0C00, 1 },
        { -1, -1, -1, -1, 1 },
        { 0, 0, 0, 0, 1 },
        { VID, 0x700D, -1, -1, 0 },
        { -1, -1, 0xFF00, -1, 0 },
    };
    // The opens follow each other without a close, so a steady result of 1 also shows that entries
    // of the previous open are not counted again.
    for (auto c : cases)
        EXPECT_EQ(rawhid_open(c.vid, c.pid, c.page, c.usage), c.expected) << std::hex << c.vid << " " << c.pid << " " << c.page;
}

TEST_F(Transport, QueuesReportsInOrderAndCutsThemTo64Bytes)
{
    ASSERT_EQ(rawhid_open(VID, PID, -1, -1), 1);
    // The bytes run from 1 to 70, so the cut report has to be exactly 1 to 64 and the remaining
    // six must not turn up as another report.
    std::vector<uint8_t> longReport(70);
    for (size_t i = 0; i < longReport.size(); ++i) longReport[i] = uint8_t(i + 1);
    // All three reports are sent before the first receive, so they have to wait in the queue. The
    // four levels are packed two to a byte: 5 and 10 give 0x5A, 3 and 12 give 0x3C.
    device.feedLevels(5, 10, 3, 12);
    device.sendRawReport(longReport);
    device.midiActivity(7);

    int n = 0;
    EXPECT_EQ(receive(first_hid, 0, n), (std::vector<uint8_t> { 33, 0x5A, 0x3C }));
    EXPECT_EQ(receive(first_hid, 0, n), std::vector<uint8_t>(longReport.begin(), longReport.begin() + 64));
    EXPECT_EQ(n, 64);
    EXPECT_EQ(receive(first_hid, 20, n), (std::vector<uint8_t> { 41, 0, 7 }));
    receive(first_hid, 0, n);
    EXPECT_EQ(n, 0);
    receive(first_hid, 20, n);
    EXPECT_EQ(n, 0);
}

TEST_F(Transport, RemovalOrCloseWhileWaitingEndsTheWaitAtOnce)
{
    for (bool byClose : { false, true })
    {
        SCOPED_TRACE(byClose ? "close from another thread" : "unplug");
        // The first pass leaves the device unplugged, so the second needs it back before opening.
        device.replug();
        ASSERT_EQ(rawhid_open(VID, PID, -1, -1), 1);
        // This may run before or after the receive below starts to wait; the result has to be -1
        // either way.
        std::thread other([&] { byClose ? rawhid_close_first(2) : device.unplug(); });
        const auto start = std::chrono::steady_clock::now();
        int n = 0;
        receive(first_hid, INT_MAX, n); // only the removal or the close can end this wait
        other.join();
        EXPECT_EQ(n, -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(first_hid->isOpen.load(), 0);
    }
}

TEST_F(Transport, AClosedEntryDeliversNoQueuedReports)
{
    ASSERT_EQ(rawhid_open(VID, PID, -1, -1), 1);
    device.midiActivity(1);
    // Moves the report into the entry's queue before the close; otherwise the -1 below would not
    // show that a queued report is withheld.
    HidRunLoop::current()->runPending();
    rawhid_close_device(first_hid);
    EXPECT_FALSE(first_hid->hidDevice);
    EXPECT_FALSE(g_hid_manager);
    int n = 0;
    receive(first_hid, 0, n);
    EXPECT_EQ(n, -1);
    rawhid_close_device(first_hid); // already closed: nothing happens
    EXPECT_EQ(rawhid_receive(nullptr, nullptr, 0), -1);
}

TEST_F(Transport, TwoMatchingDevicesAreBothOpenedWithTheirOwnQueues)
{
    VirtualQ480Hid second;
    HidVirtual::ScopedAttachment secondAttachment(second);
    ASSERT_EQ(rawhid_open(VID, PID, -1, -1), 2);
    ASSERT_NE(first_hid->next, nullptr);
    EXPECT_EQ(first_hid->next, last_hid);
    EXPECT_EQ(last_hid->prev, first_hid);

    // The second device sends first, so with a shared queue first_hid would receive the 2 instead
    // of the 1.
    second.midiActivity(2);
    device.midiActivity(1);
    int n = 0;
    EXPECT_EQ(receive(first_hid, 20, n), (std::vector<uint8_t> { 41, 0, 1 }));
    EXPECT_EQ(receive(last_hid, 20, n), (std::vector<uint8_t> { 41, 0, 2 }));
    rawhid_open(-1, -1, -1, -1); // drop the entries before `second` goes
}

TEST_F(Transport, ADeviceThatRefusesToOpenIsLeftOut)
{
    device.setRefuseOpen(true);
    EXPECT_EQ(rawhid_open(VID, PID, -1, -1), 0);
    EXPECT_EQ(first_hid, nullptr);
    EXPECT_TRUE(g_hid_manager); // no device, but the manager runs
}
