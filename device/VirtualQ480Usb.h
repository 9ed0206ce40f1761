// SPDX-License-Identifier: GPL-3.0-or-later
// The USB side of the virtual Q480: its identities in run-time and DFU mode,
// its descriptors and strings, the reset into and out of DFU mode (0xF2, 0xF3),
// the DFU 1.1 download, and fault injection.
//
// This is the device only; it knows nothing of how it is attached. An attach
// layer (device/umockdev/UsbBed) feeds it control requests and acts on the
// BusAction it returns (leave the bus and come back, or leave for good).
// All public functions are thread-safe.
#pragma once

#include "DfuStateMachine.h"
#include "UsbIdentity.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace q480dev
{
class VirtualQ480Usb
{
public:
    static constexpr std::uint8_t kResetIntoDfu = dfu::resetIntoDfu; // class request to the DFU interface
    static constexpr std::uint8_t kResetFromDfu = dfu::resetFromDfu;

    struct Options
    {
        std::uint8_t major = 1; // firmware version: bcdDevice = major << 8 | minor
        std::uint8_t minor = 2;
        std::uint16_t runtimeVendor = q480::usb::vendorId, runtimeProduct = q480::usb::runtimeProductId;
        std::uint16_t dfuVendor = q480::usb::vendorId, dfuProduct = q480::usb::dfuProductId;
        int runtimeDfuInterface = 3; // index of the DFU interface in the run-time configuration, 0..3
        bool startInDfuMode = false;
    };

    struct Faults
    {
        int unplugAtBlock = -1;          // the device leaves the bus (once) when this DNLOAD block arrives
        int stallRequest = -1;           // bRequest of class requests to stall
        int stallCount = -1;             // how many of them to stall; -1: every one
        int errorAtBlock = -1;           // the status after this block reports dfuERROR, errWRITE
        int idleAtBlock = -1;            // once: the status after this block reports dfuIDLE, OK (the blocks so far are lost)
        int silentFromBlock = -1;        // from this DNLOAD block on, no class request is answered until a replug
        int rebootsIntoDfu = 0;          // the next restarts out of DFU mode come back in DFU mode (the boot refuses the image)
        std::uint32_t pollTimeoutMs = 0; // bwPollTimeout after each block (dfuDNBUSY)
        bool refuseOpen = false;         // the device node cannot be opened (the attach layer honours it)
        int claimErrno = 0;              // claiming an interface fails with this errno (e.g. EBUSY)
        int slowRequest = -1;            // bRequest of class requests answered only after slowMs
        int slowMs = 0;
    };

    enum class BusAction
    {
        None,
        Reenumerate, // leave the bus after this request and come back (mode change)
        Disconnect,  // leave the bus for good
    };

    struct ControlResult
    {
        enum Kind
        {
            Ack,
            Stall,
            NoDevice,
            NoAnswer, // the request is never answered (the host's transfer must time out)
        } kind = Ack;
        std::vector<std::uint8_t> data; // data stage of an IN request
        BusAction after = BusAction::None;
    };

    struct LoggedRequest
    {
        std::uint8_t bmRequestType, bRequest;
        std::uint16_t wValue, wIndex, wLength;
    };

    VirtualQ480Usb();
    explicit VirtualQ480Usb(const Options& options);

    void setFaults(const Faults& f);
    Faults faults() const;

    // One control transfer. `setup` is the 8-byte setup packet, `out` the data
    // stage of an OUT request (wLength bytes).
    ControlResult control(const std::uint8_t setup[8], const std::uint8_t* out);

    // Called by the attach layer while the device is off the bus during a
    // re-enumeration: the mode change takes effect here.
    void reenumerated();
    // Called by the attach layer when the device is plugged in again after an
    // unplug: it starts afresh in the mode it was in (its DFU state is reset).
    void powerCycled();

    // Descriptors as the kernel's sysfs `descriptors` attribute holds them:
    // the device descriptor followed by the active configuration.
    std::vector<std::uint8_t> descriptors() const;
    std::uint16_t vendorId() const;
    std::uint16_t productId() const;
    std::uint16_t bcdDevice() const;
    bool inDfuMode() const;
    int firmwareMajor() const;
    int firmwareMinor() const;
    static std::string manufacturer() { return q480::usb::manufacturer; }
    static std::string product() { return q480::usb::product; }

    dfu::State dfuState() const;
    std::vector<std::uint8_t> receivedImage() const;

    std::vector<LoggedRequest> requests() const; // class and vendor requests seen, in order
    void clearRequests();

    // Called (without the device's lock) for every accepted DNLOAD data block, with its number.
    void setBlockObserver(std::function<void(int block)> f);

private:
    ControlResult standardRequest(const std::uint8_t setup[8]);
    std::vector<std::uint8_t> descriptorsLocked() const;
    std::vector<std::uint8_t> configLocked() const;

    mutable std::mutex lock;
    Options opt;
    Faults flt;
    bool dfuMode = false;
    bool pendingDfuMode = false;
    bool silent = false; // hung after silentFromBlock: answers no class request until a replug
    DfuStateMachine dfuMachine;
    std::vector<LoggedRequest> log;
    std::function<void(int)> blockObserver;
};
} // namespace q480dev
