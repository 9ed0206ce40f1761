// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// HID access: device matching with arrival and removal notices, device
// properties, open/close, input reports and output reports.
//
// Notices and input reports are delivered on an HidRunLoop: a per-thread event
// loop that the owning thread runs with a deadline (the reader's timed wait).
// Which backend provides these classes is chosen at link time:
// q480_hid_linux (hidraw + libudev, shipped) or q480_hid_virtual (bound in
// process to a virtual Q480, for tests).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace q480::platform
{

// A thread's own event loop. Callbacks of managers and devices scheduled on it
// run only inside run()/runPending() on that thread.
class HidRunLoop
{
public:
    // The calling thread's loop, created on first use. Objects scheduled on a
    // loop keep it alive; it stays usable after its thread ends (nothing runs it).
    static std::shared_ptr<HidRunLoop> current();
    // The JUCE message thread's loop: what is scheduled on it runs on the
    // message thread from JUCE's own dispatch loop. run() and runPending()
    // return at once without handling anything, and stop() has no effect.
    static std::shared_ptr<HidRunLoop> messageThread();

    virtual ~HidRunLoop() = default;

    enum class Outcome
    {
        stopped,
        timedOut
    };
    // Handles events until stop() is called or timeoutMs elapse. Pending events
    // are always handled once, even with a timeout of 0 or less. Only the
    // loop's own thread may run it.
    virtual Outcome run(int timeoutMs) = 0;
    // Handles the events pending now without waiting; returns how many.
    virtual int runPending() = 0;
    // Makes the current (or else the next) run() return `stopped`. Any thread.
    virtual void stop() = 0;
};

// Property keys understood by HidDevice.
namespace HidKey
{
constexpr std::string_view vendorId = "VendorID";                 // number
constexpr std::string_view productId = "ProductID";               // number
constexpr std::string_view primaryUsagePage = "PrimaryUsagePage"; // number
constexpr std::string_view primaryUsage = "PrimaryUsage";         // number
constexpr std::string_view product = "Product";                   // text
// The USB device instance the HID device belongs to, as UsbDeviceInfo::instance
// names it (text); none where the backend does not know it.
constexpr std::string_view usbInstance = "USBInstance";
}

// One HID device as announced by one manager. Each announced object is its
// own client: the same physical device announced to two managers can be open
// through both at once.
class HidDevice
{
public:
    virtual ~HidDevice() = default;

    // A missing property reads as none.
    virtual std::optional<int32_t> numberProperty(std::string_view key) const = 0;
    virtual std::optional<std::string> textProperty(std::string_view key) const = 0;

    // 0 on success, else an errno-style code. Opening an open device fails.
    virtual int open() = 0;
    // Any thread. Unschedules input reports (no callback starts after close
    // returns) and wakes the loop they were scheduled on. 0 on success (also when the device has gone meanwhile),
    // an error code when it was not open.
    virtual int close() = 0;

    // ok is false when the platform reports a read error (the report is then
    // empty). `length` is the whole report, which may exceed 64 bytes.
    using InputReportCallback = std::function<void(bool ok, HidDevice& sender, const uint8_t* data, size_t length)>;
    // Delivers the open device's input reports on `loop` until close().
    virtual void scheduleInputReports(std::shared_ptr<HidRunLoop> loop, InputReportCallback callback) = 0;

    // Sends one output report. With report ID 0 the data are the report itself
    // (devices without numbered reports). 0 on success, else an error code.
    virtual int setOutputReport(uint8_t reportId, const uint8_t* data, size_t length) = 0;
};

// A matching rule: only the keys greater than 0 take part.
struct HidMatching
{
    int32_t vendorId = 0;
    int32_t productId = 0;
    int32_t usagePage = 0;
    int32_t usage = 0;

    bool empty() const { return vendorId <= 0 && productId <= 0 && usagePage <= 0 && usage <= 0; }
};

class HidManager
{
public:
    // nullptr on failure.
    static std::unique_ptr<HidManager> create();

    // Unschedules. Any thread; no callback starts after the destructor returns
    // (one already running on the loop's thread may finish; callbacks must
    // not reach the manager).
    virtual ~HidManager() = default;

    // nullptr matches every HID device. Set before start().
    virtual void setMatching(const HidMatching* rule) = 0;

    using DeviceCallback = std::function<void(const std::shared_ptr<HidDevice>& device)>;
    // One arrival per matching device present at start() and per device
    // plugged in later; one removal (for the same object) per device that goes.
    virtual void setCallbacks(DeviceCallback arrived, DeviceCallback removed) = 0;

    // Schedules the notices on `loop` and starts announcing. false on failure.
    virtual bool start(std::shared_ptr<HidRunLoop> loop) = 0;
};

} // namespace q480::platform
