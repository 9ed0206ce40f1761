// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The virtual Q480 as one USB device at the kernel boundary, for the demo and
// its system test: a umockdev testbed in a private temporary folder holding the
// device's USB side (run-time identity, DFU interface, through UsbBed), its
// HID interface with the hidraw node (VirtualQ480HidUmockdev) and its USB sound
// card (capture and playback), all under the same USB device, with add and
// remove uevents when it is plugged and unplugged.
//
// The process must run under the umockdev preload (see ensureUmockdevPreload);
// programs it starts inherit UMOCKDEV_DIR and LD_PRELOAD and see the device.
// A re-enumeration into DFU mode (the loader's update) takes the HID interface
// and the sound card away; the return to run-time mode brings them back with
// the firmware version the device then runs.
//
// Threads: public calls from one thread (the demo's message thread, a test);
// the bus observer runs on the bed's bus thread.
#include "UsbIdentity.h"
#include "VirtualQ480Hid.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace q480dev
{
class UsbBed;
class VirtualQ480Usb;
}
class VirtualQ480HidUmockdev;

class VirtualQ480Rig
{
public:
    // The ALSA card number of the device's sound card (the PipeWire nodes claim it).
    static constexpr int soundCardNumber = 1;
    static constexpr const char* soundCardName = q480::usb::audioDeviceName;

    // Makes the temporary folder and the testbed in it (TMPDIR points there
    // for the testbed's sake). The device starts unplugged.
    VirtualQ480Rig(int firmwareMajor = 1, int firmwareMinor = 3);
    ~VirtualQ480Rig(); // unplugs, removes the testbed and the folder

    // Re-executes the program under the umockdev preload unless it already
    // runs under it: the testbed's uevents reach libudev (also the removes)
    // only inside the preload. Returns only when already preloaded (true) or
    // when the re-exec failed (false).
    static bool ensureUmockdevPreload(char** argv);
    static bool preloadActive();

    bool plug(); // returns once the USB device, hidraw node and sound card are present
    void unplug();
    bool isPlugged() const;

    // Applied at the next plug (a device that runs other firmware is another
    // device). The device's own version replaces it whenever the device
    // arrives in run-time mode, so that a plug after a firmware update brings
    // the updated device back.
    void setFirmwareVersion(int major, int minor);
    // The version the next plug brings.
    int nextPlugMajor() const;
    int nextPlugMinor() const;
    // The version of the device now on the bus, or the one for the next plug.
    int firmwareMajor() const;
    int firmwareMinor() const;
    bool inDfuMode() const;

    // Benchmarks: the hidraw node of the next plug is a bare PTY without
    // umockdev's read emulation (see VirtualQ480HidUmockdev::setPlainNode).
    void setPlainHidNode(bool plain);

    VirtualQ480Hid& model() { return hid; }
    std::string folder() const { return tempFolder; }
    std::string hidrawNode() const;

    // Called on the bus thread after the device (in either mode) arrived or left.
    void setChangeObserver(std::function<void()> f);

    // Tests: devices plugged from now on leave the bus when this DFU download
    // block arrives (-1: never); every accepted block of the device plugged
    // now and later is reported to `f` (bus thread).
    void setUnplugAtBlock(int block);
    void setBlockObserver(std::function<void(int block)> f);

private:
    void busChanged(int port, bool arrived);
    void plugChildrenLocked();
    void unplugChildrenLocked();

    std::string tempFolder;
    std::string previousTmp;
    bool hadTmp = false;
    VirtualQ480Hid hid;
    std::unique_ptr<q480dev::UsbBed> bed;
    std::unique_ptr<VirtualQ480HidUmockdev> hidNode;
    std::shared_ptr<q480dev::VirtualQ480Usb> usb;
    int port = 0;
    int wantMajor, wantMinor;
    int unplugAtBlock = -1;
    std::function<void(int)> blockObserver;

    mutable std::mutex lock;
    std::condition_variable childrenChanged;
    bool childrenPlugged = false;
    std::string soundPaths[4]; // interface, card, capture pcm, playback pcm
    std::function<void()> observer;
};
