// SPDX-License-Identifier: GPL-3.0-or-later
// Primary usage from HID report descriptors (outside input: any bytes).
#include "platform/linux/HidReportDescriptor.h"
#include "VirtualQ480Hid.h"

#include <gtest/gtest.h>

#include <vector>

using namespace q480::platform;

// Feeds byte sequences to findHidPrimaryUsage and checks the page and usage in force at the first
// collection, or that none is found. Broken input has to give false without reading past the given
// size.
TEST(ReportDescriptor, PrimaryUsageOfTheFirstCollection)
{
    // In the extended case 0x0B carries four little-endian bytes, 00 0C C0 FF, making 0xFFC00C00:
    // the upper half is page 0xFFC0, overriding page 1, and the lower half usage 0x0C00. The last
    // long item announces 255 data bytes but has one.
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool found;
        int page, usage;
    } cases[] = {
        { "the Q480's", VirtualQ480Hid::reportDescriptor(), true, 0xFFC0, 0x0C00 },
        { "keyboard", { 0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0 }, true, 0x01, 0x06 },
        { "extended usage carries its page", { 0x05, 0x01, 0x0B, 0x00, 0x0C, 0xC0, 0xFF, 0xA1, 0x01 }, true, 0xFFC0, 0x0C00 },
        { "long item skipped", { 0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01 }, true, 0x0C, 0x01 },
        { "collection without usage", { 0x05, 0x01, 0xA1, 0x01 }, false, 0, 0 },
        { "no collection", { 0x05, 0x01, 0x09, 0x06 }, false, 0, 0 },
        { "truncated item", { 0x06, 0xC0 }, false, 0, 0 },
        { "truncated long item", { 0xFE, 0x40 }, false, 0, 0 },
        { "long item past the end", { 0xFE, 0xFF, 0x00, 0x01 }, false, 0, 0 },
        { "empty", {}, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        HidPrimaryUsage u;
        ASSERT_EQ(findHidPrimaryUsage(c.bytes.data(), c.bytes.size(), u), c.found);
        if (c.found)
        {
            EXPECT_EQ(u.usagePage, c.page);
            EXPECT_EQ(u.usage, c.usage);
        }
    }
}
