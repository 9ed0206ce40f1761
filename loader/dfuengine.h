// SPDX-License-Identifier: GPL-3.0-or-later
// The loader's USB side: the bus scan with mode detection and the reset into
// DFU mode (MySearchTask, pollingSearchTask), and the firmware download
// (kpx_dfu_download; its progress window is MyDFUTaskNew in DfuDownloadTask.h).
// Every USB call goes through libusb on its default context. No GUI code: the
// tests link this without a display.
#pragma once

#include "DfuProtocol.h"
#include "platform/UsbBusWatch.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

struct libusb_device_handle;

// One scan's result.
struct kpx_dfu_usb_device
{
    int32_t vendorId;
    int32_t productId;
    int8_t versionMajor;
    int8_t versionMinor;
    int32_t dfuInterface;
};

// The single libusb device handle. Used by one worker at a time: the search
// thread during a pass, the download only once the search thread has ended.
extern libusb_device_handle* devh;

// Scans the bus (see dfuengine.cpp): -1 opening a matching device failed,
// 0 a matching device was found and opened into devh, 1 none found.
int check_device_mode(kpx_dfu_usb_device& record);

// The window's reading of a scan: is the device there, and is it in DFU mode.
struct kpx_device_class
{
    bool present;
    bool inDfuMode;
};
kpx_device_class kpx_classify_device(const kpx_dfu_usb_device& record);

// Writes one diagnostic line to standard error: printf-style text, a line
// feed, then a flush.
void kpx_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The scan record shared between the search thread and the window: every
// field is read and written whole (a reader may mix two consecutive scans).
struct kpx_shared_usb_device
{
    std::atomic<int32_t> vendorId { 0 };
    std::atomic<int32_t> productId { 0 };
    std::atomic<int8_t> versionMajor { 0 };
    std::atomic<int8_t> versionMinor { 0 };
    std::atomic<int32_t> dfuInterface { 0 };

    kpx_dfu_usb_device load() const;
    void store(const kpx_dfu_usb_device& d);
};

// The background thread that scans the bus and carries out the window's
// pending command. It scans again whenever the bus changes (a device plugged,
// removed, bound or configured: udev's notices, through a UsbBusWatch) or it
// is notified, and otherwise every idlePollMs, a backstop for what comes with
// no notice (a lost one; access to a device node granted later). Where the
// system gives no notices it scans every 500 ms, and the window notifies it
// on its ticks.
class MySearchTask : public juce::Thread, private juce::Thread::Listener
{
public:
    enum
    {
        CommandNone = 0,
        CommandResetIntoDfu = 1,
    };
    // The backstop's period while the bus is watched, and the period without
    // notices.
    static constexpr int idlePollPeriodMs = 10000;
    static constexpr int blindPollPeriodMs = 500;

    MySearchTask();
    ~MySearchTask() override;

    void run() override;
    // Notifies the thread when it runs (ending its wait at once), else starts it.
    void wake();
    // Ends the thread's current wait at once (or its next one): a pass follows.
    // Any thread. Hides juce::Thread::notify, which would not end a wait for
    // the bus.
    void notify();
    // Whether the running thread learns of changes on the bus by itself, so
    // that its record is current without notifying it.
    bool watchesBus() const { return watching.load(); }

    std::atomic<int32_t> lastResult { 0 };
    kpx_shared_usb_device device;
    std::atomic<int32_t> command { CommandNone };
    // The backstop's period (idlePollPeriodMs unless a test lengthens it).
    std::atomic<int> idlePollMs { idlePollPeriodMs };

private:
    // One pass: scan, carry out the command, release. False: the thread ends.
    bool pass();
    // A stop request ends a wait for the bus at once: it may last seconds.
    void exitSignalSent() override;

    const std::unique_ptr<q480::platform::UsbBusWatch> busWatch;
    std::atomic<bool> watching { false };
};

extern MySearchTask pollingSearchTask;

// Stops the search worker before a download: asks it to stop, waits up to
// 1,000 ms, and if a pass is still running waits on until it has ended, so
// that the download never shares devh with it.
void kpx_stop_search_worker(MySearchTask& task);

// The download's result codes. A negative result is the libusb code of a
// failed interface claim.
enum
{
    kDfuResultDone = 0,          // the whole image was sent and the device told to leave DFU mode
    kDfuResultInitFailed = 1,    // libusb could not be initialised
    kDfuResultNoDevice = 2,      // the scan found no matching device; nothing was sent
    kDfuResultOpenFailed = 3,    // the scan could not open the matching device
    kDfuResultStopped = 4,       // the thread was asked to stop, before the first block or between blocks
    kDfuResultUnfinished = 5,    // set by the update flow: the download's thread did not end by itself
    kDfuResultRequestFailed = 6, // a DNLOAD or GETSTATUS failed, or the device reported an error status
    kDfuResultDeviceTooSlow = 7, // the device asked to wait longer than kDfuMaxPollWaitMs
    kDfuResultNoAnswer = 8,      // a request was not answered within kDfuRequestTimeoutMs
    kDfuResultWrongState = 9,    // a status reported a state the download does not allow there
};

// Every control transfer of the loader ends within this bound, answered or
// not, so that a device that never answers fails the download instead of
// freezing it. A working device answers in milliseconds; its bwPollTimeout
// waits come between requests, not inside one.
constexpr unsigned kDfuRequestTimeoutMs = 5000;

// Upper bounds on honouring bwPollTimeout: one wait, and all waits for one request.
constexpr int kDfuMaxPollWaitMs = 10000;
constexpr int kDfuMaxBusyMsPerRequest = 30000;

constexpr int kDfuImageBytes = 46336; // 724 blocks of 64 bytes
constexpr int kDfuBlockBytes = q480::dfu::transferSize;
constexpr int kDfuBlockCount = kDfuImageBytes / kDfuBlockBytes;

// Checks a firmware image before any request reaches the device: at least
// kDfuImageBytes long, and the first kDfuImageBytes (what is sent) an intact
// image of exactly that length (its own stated length and CRC-32). Returns
// an empty text when it may be sent, else what is wrong with it.
juce::String kpx_check_firmware_image(const uint8_t* image, size_t size);

// What the download needs from the thread that runs it.
class KpxDownloadHost
{
public:
    virtual ~KpxDownloadHost() = default;
    virtual bool stopRequested() = 0;
    virtual void progress(double fraction) = 0;
    virtual void status(const juce::String& text) = 0;
    virtual void pause(int milliseconds) = 0; // waits out a device's bwPollTimeout
};

// The download (steps 2 to 12 of MyDFUTaskNew::run): sends the first
// kDfuImageBytes of `image`; returns the result code.
int kpx_dfu_download(const uint8_t* image, KpxDownloadHost& host);
