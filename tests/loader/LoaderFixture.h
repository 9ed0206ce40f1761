// SPDX-License-Identifier: GPL-3.0-or-later
// A umockdev testbed in the test process with virtual Q480s on it, for tests of
// the loader's USB code through the real libusb.
#pragma once

#include "UsbBed.h"
#include "dfuengine.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LoaderUsbTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the testbed by an empty one (the old one goes first: only one
    // testbed at a time owns UMOCKDEV_DIR).
    void freshBed();
    std::shared_ptr<q480dev::VirtualQ480Usb> makeDevice(const q480dev::VirtualQ480Usb::Options& o = {});
    // Makes a device and puts it on the bus; returns it, its port in `port`.
    std::shared_ptr<q480dev::VirtualQ480Usb> plugDevice(const q480dev::VirtualQ480Usb::Options& o, int* port = nullptr);
    static q480dev::VirtualQ480Usb::Options dfuMode();

    // One scan with the library initialised around it, as a search pass does.
    int scanOnce(kpx_dfu_usb_device& record);

    std::unique_ptr<q480dev::UsbBed> bed;

private:
    std::string dir;
    std::optional<ScopedEnv> tmpdir; // the testbed's folder, for the test's duration
};

// Records what the download reports to its thread.
struct RecordingHost : KpxDownloadHost
{
    std::vector<double> progressValues;
    std::vector<juce::String> statusTexts;
    std::vector<int> pauses;
    std::atomic<bool> stop { false }; // may be set from the device's thread

    bool stopRequested() override { return stop; }
    void progress(double f) override { progressValues.push_back(f); }
    void status(const juce::String& s) override { statusTexts.push_back(s); }
    void pause(int ms) override;
};
