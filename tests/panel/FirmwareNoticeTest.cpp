// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware mismatch as a desktop notification, against the virtual
// notification service: shown once while a mismatch lasts, taken back when
// it has passed, said to have failed without a service.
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

// Checks as the panel makes them, and what is on screen after each.
TEST_F(FirmwareNotice, ShownOnceWhileAMismatchLastsAndTakenBackAfter)
{
    struct Step
    {
        const char* what;
        int major, minor; // -1: the device is removed
        size_t onScreen, handedOver;
    };
    const Step steps[] = {
        { "not known yet", 0, 0, 0, 0 },
        { "older", 1, 2, 1, 1 },
        { "the same again", 1, 2, 1, 1 },
        { "another one", 2, 0, 1, 2 },
        { "updated", 1, 3, 0, 2 },
        { "older after the update", 1, 2, 1, 3 },
        { "unplugged", -1, -1, 0, 3 },
        { "plugged in again", 1, 2, 1, 4 },
    };
    for (const auto& s : steps)
    {
        if (s.major < 0)
            notice.deviceRemoved();
        else
            EXPECT_TRUE(notice.firmwareChecked(s.major, s.minor, whyNot)) << s.what;
        EXPECT_EQ(VirtualNotificationService::shown().size(), s.onScreen) << s.what;
        EXPECT_EQ(VirtualNotificationService::history().size(), s.handedOver) << s.what;
    }
    EXPECT_EQ(VirtualNotificationService::shown()[0].body, FirmwareMismatchNotice::textFor(1, 2).body);
}

TEST_F(FirmwareNotice, WithoutAServiceTheCheckSaysSoAndTriesAgainNextTime)
{
    VirtualNotificationService::setAvailable(false);
    EXPECT_FALSE(notice.firmwareChecked(1, 2, whyNot));
    EXPECT_FALSE(whyNot.empty());
    VirtualNotificationService::setAvailable(true);
    EXPECT_TRUE(notice.firmwareChecked(1, 2, whyNot));
    EXPECT_EQ(VirtualNotificationService::shown().size(), 1u);
}
