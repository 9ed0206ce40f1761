// SPDX-License-Identifier: GPL-3.0-or-later
#include "dfuengine.h"

#include "DfuProtocol.h"
#include "FirmwareImage.h"
#include "UsbIdentity.h"

#include <libusb.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

libusb_device_handle* devh = nullptr;
MySearchTask pollingSearchTask;

namespace
{
namespace dfu = q480::dfu;
namespace usb = q480::usb;

// Either vendor with any of the products, as the scan has always accepted.
bool acceptedIdentity(int vendor, int product)
{
    return (vendor == usb::chipVendorId || vendor == usb::vendorId)
           && (product == usb::chipProductId || product == usb::runtimeProductId || product == usb::dfuProductId);
}

void closeHandle()
{
    if (devh != nullptr)
    {
        libusb_close(devh);
        devh = nullptr;
    }
}

// One initialised use of the library (a search pass, a download): whatever
// way the scope is left, the device handle is closed and the library
// released. Construct it only after libusb_init succeeded.
class UsbSession
{
public:
    UsbSession() = default;
    ~UsbSession()
    {
        closeHandle();
        libusb_exit(nullptr);
    }
    UsbSession(const UsbSession&) = delete;
    UsbSession& operator=(const UsbSession&) = delete;
};
} // namespace

void kpx_log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

kpx_dfu_usb_device kpx_shared_usb_device::load() const
{
    return { vendorId.load(std::memory_order_relaxed), productId.load(std::memory_order_relaxed),
             versionMajor.load(std::memory_order_relaxed), versionMinor.load(std::memory_order_relaxed),
             dfuInterface.load(std::memory_order_relaxed) };
}

void kpx_shared_usb_device::store(const kpx_dfu_usb_device& d)
{
    vendorId.store(d.vendorId, std::memory_order_relaxed);
    productId.store(d.productId, std::memory_order_relaxed);
    versionMajor.store(d.versionMajor, std::memory_order_relaxed);
    versionMinor.store(d.versionMinor, std::memory_order_relaxed);
    dfuInterface.store(d.dfuInterface, std::memory_order_relaxed);
}

kpx_device_class kpx_classify_device(const kpx_dfu_usb_device& r)
{
    if ((r.vendorId == usb::chipVendorId && r.productId == usb::chipProductId)
        || (r.vendorId == usb::vendorId && r.productId == usb::runtimeProductId))
        return { true, r.dfuInterface == 0 };
    if (r.vendorId == usb::vendorId && r.productId == usb::dfuProductId)
        return { true, true };
    return { false, false };
}

// Lists the bus, keeps the last matching device (ids, version from bcdDevice,
// index of its DFU interface) and opens it into devh. dfuInterface changes
// only when a DFU interface is found.
int check_device_mode(kpx_dfu_usb_device& record)
{
    kpx_log("Discover current connected USB devices...");
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0)
        count = 0;
    record.vendorId = 0;
    record.productId = 0;
    record.versionMajor = 0;
    record.versionMinor = 0;

    for (ssize_t i = 0; i < count; ++i)
    {
        libusb_device* dev = list[i];
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(dev, &desc) != 0 || !acceptedIdentity(desc.idVendor, desc.idProduct))
            continue;
        record.vendorId = desc.idVendor;
        record.productId = desc.idProduct;
        record.versionMajor = static_cast<int8_t>(desc.bcdDevice >> 8);
        record.versionMinor = static_cast<int8_t>(desc.bcdDevice & 0xFF);
        // With several matching devices the last one wins; the handle of an
        // earlier one is closed rather than lost.
        closeHandle();
        if (libusb_open(dev, &devh) != 0)
        {
            devh = nullptr;
            libusb_free_device_list(list, 1);
            return -1;
        }
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(dev, &config) == 0 && config != nullptr)
        {
            for (int n = 0; n < config->bNumInterfaces; ++n)
            {
                const libusb_interface& itf = config->interface[n];
                if (itf.num_altsetting > 0 && itf.altsetting[0].bInterfaceClass == dfu::interfaceClass && itf.altsetting[0].bInterfaceSubClass == dfu::interfaceSubClass)
                {
                    record.dfuInterface = n;
                    break;
                }
            }
            libusb_free_config_descriptor(config);
        }
    }
    if (list != nullptr)
        libusb_free_device_list(list, 1);
    return devh != nullptr ? 0 : 1;
}

MySearchTask::MySearchTask() : juce::Thread("Search USB"), busWatch(q480::platform::createUsbBusWatch())
{
    addListener(this);
}

MySearchTask::~MySearchTask()
{
    stopThread(1000);
    removeListener(this);
}

void MySearchTask::notify()
{
    juce::Thread::notify();
    busWatch->wake();
}

void MySearchTask::exitSignalSent()
{
    busWatch->wake();
}

void MySearchTask::wake()
{
    if (isThreadRunning())
        notify();
    else
        startThread();
}

void kpx_stop_search_worker(MySearchTask& task)
{
    if (!task.isThreadRunning())
        return;
    task.signalThreadShouldExit();
    if (!task.waitForThreadToExit(1000))
        task.waitForThreadToExit(-1); // a pass is still using devh: the download must wait for it
}

void MySearchTask::run()
{
    // Watching from before the first pass, so that no change after the
    // scan goes unseen.
    const bool watched = busWatch->open();
    watching = watched;
    while (!threadShouldExit())
    {
        if (!pass() || threadShouldExit())
            break;
        if (watched)
            busWatch->wait(idlePollMs.load());
        else
            wait(blindPollPeriodMs);
    }
    watching = false;
    busWatch->close();
}

bool MySearchTask::pass()
{
    int r = libusb_init(nullptr);
    lastResult = r;
    if (r < 0)
        return false;
    const UsbSession session;

    kpx_dfu_usb_device rec = device.load();
    r = check_device_mode(rec);
    device.store(rec);
    lastResult = r;
    if (r < 0)
    {
        lastResult = -1;
        return false;
    }

    if (command.load() == CommandResetIntoDfu && devh != nullptr)
    {
        command = CommandNone;
        const int itf = rec.dfuInterface;
        lastResult = libusb_claim_interface(devh, itf);
        lastResult = libusb_control_transfer(devh, dfu::requestOut, dfu::resetIntoDfu, 0, uint16_t(itf), nullptr, 0, kDfuRequestTimeoutMs);
        lastResult = libusb_release_interface(devh, itf);
    }
    return true;
}

namespace
{
// One control transfer on devh, bounded by kDfuRequestTimeoutMs.
int transfer(uint8_t type, uint8_t request, uint16_t value, uint16_t index, unsigned char* data, uint16_t length)
{
    return libusb_control_transfer(devh, type, request, value, index, data, length, kDfuRequestTimeoutMs);
}

// Which part of the download a status answers: a data block, or the closing
// zero-length DNLOAD.
enum class Phase
{
    Block,
    Closing,
};

// The states DFU 1.1 allows in a status reply there. After a block: the
// device is still taking it (dfuDNLOAD-SYNC, dfuDNBUSY) or ready for the next
// (dfuDNLOAD-IDLE); dfuIDLE there, even with status OK, means it dropped the
// download. After the closing DNLOAD: manifestation (dfuMANIFEST-SYNC,
// dfuMANIFEST, dfuMANIFEST-WAIT-RESET), or dfuIDLE once a manifestation
// tolerant device is done.
bool allowedState(Phase phase, uint8_t state)
{
    if (phase == Phase::Block)
        return state == dfu::dfuDNLOAD_SYNC || state == dfu::dfuDNBUSY || state == dfu::dfuDNLOAD_IDLE;
    return state == dfu::dfuMANIFEST_SYNC || state == dfu::dfuMANIFEST || state == dfu::dfuMANIFEST_WAIT_RESET
           || state == dfu::dfuIDLE;
}

// A failed transfer's result code and its reason for the diagnostic line.
int transferFailure(int r, std::string& why)
{
    if (r == LIBUSB_ERROR_TIMEOUT)
    {
        why = "the device did not answer";
        return kDfuResultNoAnswer;
    }
    why = r < 0 ? libusb_error_name(r) : "short transfer";
    return kDfuResultRequestFailed;
}

// Checks a status reply, waits out the device's bwPollTimeout and, while the
// device is still busy with a block (dfuDNBUSY, or dfuDNLOAD-SYNC), asks
// again. A device that answers 0 and dfuDNLOAD-IDLE costs no wait and no
// request. Returns 0, or the download's failure code with the reason in `why`.
int settleStatus(uint8_t (&status)[dfu::statusBytes], KpxDownloadHost& host, Phase phase, std::string& why)
{
    int busyMs = 0;
    for (;;)
    {
        if (status[0] != dfu::OK || status[4] == dfu::dfuERROR)
        {
            why = "the device reports an error";
            return kDfuResultRequestFailed;
        }
        if (!allowedState(phase, status[4]))
        {
            why = "the device reports state " + std::to_string(status[4]) + ", which the download does not allow there";
            return kDfuResultWrongState;
        }
        const int poll = status[1] | status[2] << 8 | status[3] << 16;
        if (poll > kDfuMaxPollWaitMs || busyMs + poll > kDfuMaxBusyMsPerRequest)
        {
            why = "the device asks to wait too long";
            return kDfuResultDeviceTooSlow;
        }
        if (poll > 0)
            host.pause(poll);
        busyMs += poll;
        if (phase != Phase::Block || (status[4] != dfu::dfuDNBUSY && status[4] != dfu::dfuDNLOAD_SYNC))
            return 0;
        if (poll == 0)
            host.pause(1); // a busy device that gives no timeout: do not spin
        busyMs += poll == 0 ? 1 : 0;
        const int r = transfer(dfu::requestIn, dfu::GETSTATUS, 0, 0, status, dfu::statusBytes);
        if (r != dfu::statusBytes)
            return transferFailure(r, why);
    }
}

// Ends a failed download (the caller's UsbSession then releases the device).
// A device that refused a request or reported an error is told to clear its
// error state, so that the next attempt finds it in dfuIDLE; one that did not
// answer or reported another state is left alone.
int failDownload(int code, int block, const std::string& why, bool clearError)
{
    kpx_log("Download failed at block %d: %s", block, why.c_str());
    if (clearError)
        transfer(dfu::requestOut, dfu::CLRSTATUS, 0, 0, nullptr, 0);
    return code;
}

// The claim's failure, in the lines users and support scripts know.
void logClaimFailure(int claim)
{
    kpx_log("Error claiming interface 0");
    switch (claim)
    {
        case LIBUSB_ERROR_BUSY: kpx_log("Another program or driver has claimed the interface"); break;
        case LIBUSB_ERROR_NOT_FOUND: kpx_log("The requested interface does not exist"); break;
        case LIBUSB_ERROR_NO_DEVICE: kpx_log("The device has been disconnected"); break;
        case LIBUSB_ERROR_ACCESS: kpx_log("Access denied"); break;
        default: kpx_log("Unknown error code:  %d\n", claim); break;
    }
}
} // namespace

juce::String kpx_check_firmware_image(const uint8_t* image, size_t size)
{
    if (image == nullptr || size < size_t(kDfuImageBytes))
        return "is too short (" + juce::String(juce::int64(image == nullptr ? 0 : size)) + " bytes)";
    if (!q480::firmware::checkImage(image, size_t(kDfuImageBytes)).intact)
        return "is damaged (its length or checksum does not match)";
    return {};
}

int kpx_dfu_download(const uint8_t* image, KpxDownloadHost& host)
{
    if (libusb_init(nullptr) < 0)
    {
        kpx_log("failed to initialise libusb");
        return kDfuResultInitFailed;
    }
    const UsbSession session;

    kpx_dfu_usb_device record;
    std::memset(&record, 0, sizeof record);
    if (check_device_mode(record) < 0)
        return kDfuResultOpenFailed;
    if (devh == nullptr)
        return kDfuResultNoDevice;

    const int claim = libusb_claim_interface(devh, record.dfuInterface);
    if (claim != 0)
    {
        logClaimFailure(claim);
        return claim;
    }
    kpx_log("... DFU firmware upgrade device opened");

    if (host.stopRequested())
        return kDfuResultStopped;

    kpx_log("... Downloading image to device\n");
    host.status("Send new firmware to device...\nDO NOT DISCONNECT DEVICE!");

    uint8_t block[kDfuBlockBytes];
    uint8_t status[dfu::statusBytes];
    std::string why;
    // Sends one request of the download and checks what comes back; 0 or the failure code.
    auto request = [&](int at, uint16_t value, unsigned char* data, uint16_t length) {
        const int r = transfer(dfu::requestOut, dfu::DNLOAD, value, 0, data, length);
        if (r != length)
            return failDownload(transferFailure(r, why), at, why, r == LIBUSB_ERROR_PIPE);
        const int s = transfer(dfu::requestIn, dfu::GETSTATUS, 0, 0, status, dfu::statusBytes);
        if (s != dfu::statusBytes)
            return failDownload(transferFailure(s, why), at, why, s == LIBUSB_ERROR_PIPE);
        const int failed = settleStatus(status, host, length > 0 ? Phase::Block : Phase::Closing, why);
        return failed == 0 ? 0 : failDownload(failed, at, why, failed == kDfuResultRequestFailed);
    };
    for (int n = 0; n < kDfuBlockCount; ++n)
    {
        if (host.stopRequested())
            return kDfuResultStopped;
        host.progress(n / double(kDfuBlockCount));
        std::memcpy(block, image + kDfuBlockBytes * n, kDfuBlockBytes);
        if (const int failed = request(n, uint16_t(n), block, kDfuBlockBytes))
            return failed;
    }

    // The closing zero-length DNLOAD and its status.
    host.progress(1.0);
    if (const int failed = request(kDfuBlockCount, 0, nullptr, 0))
        return failed;

    kpx_log("... Download complete");
    host.status("Done ...");

    transfer(dfu::requestOut, dfu::resetFromDfu, 0, uint16_t(record.dfuInterface), nullptr, 0);
    return kDfuResultDone;
}

// The loader's logic stays free of GUI code, so that its tests need no display.
#ifdef JUCE_GUI_BASICS_H_INCLUDED
#error "the loader's logic library must not include juce_gui_basics"
#endif
