// SPDX-License-Identifier: GPL-3.0-or-later
// Debian's dfu-util as a standard DFU 1.1 peer of the virtual Q480: it
// downloads the loader's image; a cut-short image is refused at manifestation
// and the device will not boot it.
#include "LoaderFixture.h"

#include "LoaderBinaryData.h"
#include "RunProgram.h"

#include <libusb.h>

namespace
{
// Runs dfu-util (it inherits the preload and UMOCKDEV_DIR) and returns its exit code.
int runDfuUtil(const juce::File& image, juce::String& output)
{
    const auto run = runProgram({ "dfu-util", "-d", "17c8:700d", "-D", image.getFullPathName() }, true, std::chrono::seconds(60));
    output = run.output;
    return run.exitCode;
}

// Sends RESET_FROM_DFU through libusb, as the loader's last request does.
void leaveDfuMode()
{
    ASSERT_EQ(libusb_init(nullptr), 0);
    libusb_device_handle* h = libusb_open_device_with_vid_pid(nullptr, 0x17C8, 0x700D);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(libusb_control_transfer(h, 0x21, 0xF3, 0, 0, nullptr, 0, 0), 0);
    libusb_close(h);
    libusb_exit(nullptr);
}
} // namespace

TEST_F(LoaderUsbTest, DfuUtilDownloadsTheImageAndTheDeviceBootsIt)
{
    int port = 0;
    auto d = plugDevice(dfuMode(), &port);
    const auto file = juce::File::createTempFile(".bin");
    file.replaceWithData(KPXBIN::temp_binary_data_1, std::size_t(kDfuImageBytes));
    juce::String out;
    EXPECT_EQ(runDfuUtil(file, out), 0) << out;
    EXPECT_TRUE(out.contains("Download done.")) << out;
    EXPECT_EQ(d->receivedImage().size(), std::size_t(kDfuImageBytes));
    leaveDfuMode();
    ASSERT_TRUE(bed->waitForArrivals(port, 2, std::chrono::seconds(10)));
    EXPECT_FALSE(d->inDfuMode());
    EXPECT_EQ(d->bcdDevice(), 0x0103);
    file.deleteFile();
}

TEST_F(LoaderUsbTest, ImageCutShortIsRefusedAndNotBooted)
{
    int port = 0;
    auto d = plugDevice(dfuMode(), &port);
    const auto file = juce::File::createTempFile(".bin");
    file.replaceWithData(KPXBIN::temp_binary_data_1, std::size_t(kDfuImageBytes - 64 * 24));
    juce::String out;
    runDfuUtil(file, out);                                   // dfu-util 0.11 ends with 0 here; the device's answer is what counts
    EXPECT_EQ(d->dfuState(), q480dev::dfu::dfuERROR) << out; // manifestation found the image incomplete
    leaveDfuMode();
    ASSERT_TRUE(bed->waitForArrivals(port, 2, std::chrono::seconds(10)));
    EXPECT_TRUE(d->inDfuMode());
    EXPECT_EQ(d->bcdDevice(), 0x0102);
    file.deleteFile();
}
