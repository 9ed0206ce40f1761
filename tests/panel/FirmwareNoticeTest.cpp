// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware mismatch as a desktop notification, against the virtual
// notification service: one at most on screen, taken back when the mismatch
// has passed, said to have failed without a service.
#include "FirmwareNotice.h"
#include "platform/virtual/DesktopNotifications_virtual.h"

#include <gtest/gtest.h>

using q480::platform::VirtualNotificationService;

namespace
{
class FirmwareNotice : public ::testing::Test
{
protected:
    void SetUp() override { VirtualNotificationService::reset(); }
    void TearDown() override { VirtualNotificationService::reset(); }
    FirmwareMismatchNotice notice;
    std::string whyNot;
};
} // namespace

TEST_F(FirmwareNotice, NamesTheVersionFoundAndHowToUpdate)
{
    const auto n = FirmwareMismatchNotice::textFor(1, 2);
    EXPECT_EQ(n.summary, "Maravell Q480 firmware mismatch detected!");
    EXPECT_EQ(n.body, "The Q480 connected runs firmware 1.2; this software is made for 1.3.\n"
                      "Update it from a terminal with: q480ctl firmware update");
}

// Reports as the panel's firmware checks make them (one per arrival), and
// what is on screen after each: one notice at most, replaced, taken back.
TEST_F(FirmwareNotice, OneNoticeAtMostReplacedAndTakenBack)
{
    struct Step
    {
        const char* what;
        int major, minor; // -1: withdrawn (the device has gone)
        size_t onScreen, handedOver;
    };
    const Step steps[] = {
        { "not known yet", 0, 0, 0, 0 },
        { "older", 1, 2, 1, 1 },
        { "plugged in again", 1, 2, 1, 2 },
        { "another one", 2, 0, 1, 3 },
        { "updated", 1, 3, 0, 3 },
        { "older after the update", 1, 2, 1, 4 },
        { "unplugged", -1, -1, 0, 4 },
        { "unplugged again", -1, -1, 0, 4 },
    };
    for (const auto& s : steps)
    {
        if (s.major < 0)
            notice.withdraw();
        else
            EXPECT_TRUE(notice.report(s.major, s.minor, whyNot)) << s.what;
        EXPECT_EQ(VirtualNotificationService::shown().size(), s.onScreen) << s.what;
        EXPECT_EQ(VirtualNotificationService::history().size(), s.handedOver) << s.what;
    }
    ASSERT_TRUE(notice.report(2, 0, whyNot));
    EXPECT_EQ(VirtualNotificationService::shown()[0].body, FirmwareMismatchNotice::textFor(2, 0).body);
}

TEST_F(FirmwareNotice, WithoutAServiceTheReportSaysSoAndTheNextOneShows)
{
    VirtualNotificationService::setAvailable(false);
    EXPECT_FALSE(notice.report(1, 2, whyNot));
    EXPECT_FALSE(whyNot.empty());
    VirtualNotificationService::setAvailable(true);
    EXPECT_TRUE(notice.report(1, 2, whyNot));
    EXPECT_EQ(VirtualNotificationService::shown().size(), 1u);
}
