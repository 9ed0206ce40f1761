// SPDX-License-Identifier: GPL-3.0-or-later
// The text view of the update flow in process, against virtual Q480s on the
// testbed: the ends it comes to before any download. The whole update from a
// terminal is in TextSystemTest.cpp.
#include "DfuTextRun.h"
#include "LoaderBinaryData.h"
#include "LoaderFixture.h"
#include "PrivateBus.h"
#include "StandInLogind.h"

#include <cstdio>
#include <vector>

namespace
{
class TextRunTest : public LoaderUsbTest
{
protected:
    void SetUp() override
    {
        LoaderUsbTest::SetUp();
        ASSERT_TRUE(systemBus.started());
        ASSERT_TRUE(logind.started());
        current_device_dfu_state = {};
        image.assign(KPXBIN::temp_binary_data_1, KPXBIN::temp_binary_data_1 + KPXBIN::temp_binary_data_1Size);
        out = std::tmpfile();
    }

    void TearDown() override
    {
        if (out != nullptr)
            std::fclose(out);
        kpx_stop_search_worker(pollingSearchTask);
        pollingSearchTask.command = MySearchTask::CommandNone;
        LoaderUsbTest::TearDown();
    }

    int runText()
    {
        DfuTextRun::Options o;
        o.out = out;
        o.image = reinterpret_cast<const uint8_t*>(image.data());
        o.imageSize = image.size();
        DfuTextRun run(o);
        return run.run();
    }

    juce::String written() const
    {
        std::fflush(out);
        std::rewind(out);
        juce::String text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out) != nullptr)
            text += buffer;
        return text;
    }

    static q480dev::VirtualQ480Usb::Options version(std::uint8_t major, std::uint8_t minor)
    {
        q480dev::VirtualQ480Usb::Options o;
        o.major = major;
        o.minor = minor;
        return o;
    }

    PrivateBus systemBus { "system" };
    ScopedEnv systemBusAddress { "DBUS_SYSTEM_BUS_ADDRESS", systemBus.address };
    StandInLogind logind { systemBus.address.toStdString() };
    std::vector<char> image;
    std::FILE* out = nullptr;
};
} // namespace

TEST_F(TextRunTest, ADeviceThatRunsTheCarriedVersionEndsTheRunAtOnceAsDone)
{
    auto d = plugDevice(version(1, 3));
    EXPECT_EQ(runText(), DfuTextRun::exitDone);
    EXPECT_EQ(written(), "Q480 firmware update to v1.3\nFirmware: v1.3 found.\nDevice is up to date...\n");
    EXPECT_FALSE(d->inDfuMode());
    EXPECT_TRUE(d->requests().empty());
    EXPECT_TRUE(logind.given().empty());
}

// A damaged image is found before the device is asked into DFU mode: nothing
// is sent, no sleep lock is taken, and the run ends with its own code.
TEST_F(TextRunTest, ADamagedImageEndsTheRunBeforeTheDeviceIsTouched)
{
    image[1000] = char(image[1000] ^ 0x5A);
    auto d = plugDevice(version(1, 2));
    EXPECT_EQ(runText(), DfuTextRun::exitBrokenImage);
    EXPECT_TRUE(written().contains("Firmware: v1.2 found.\nThe firmware image of this loader is damaged.\nPlease reinstall the Q480 software.\n"))
        << written();
    EXPECT_FALSE(d->inDfuMode());
    EXPECT_TRUE(d->requests().empty());
    EXPECT_TRUE(logind.given().empty());
}
