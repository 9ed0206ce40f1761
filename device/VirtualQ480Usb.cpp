// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualQ480Usb.h"

#include "DfuImage.h"

#include <thread>

namespace q480dev
{
namespace
{
// Appends the low byte first, the order USB uses for multi-byte fields: 0x0110 goes out as 0x10,
// 0x01.
void put16(std::vector<std::uint8_t>& v, std::uint16_t x)
{
    v.push_back(std::uint8_t(x));
    v.push_back(std::uint8_t(x >> 8));
}

// Alternate setting and string index are fixed at 0. Both callers' DFU interfaces pass no
// endpoints, since DFU runs wholly over the control endpoint; only the protocol byte tells
// run-time (0x01) from DFU mode (0x02).
void interfaceDescriptor(std::vector<std::uint8_t>& v, int number, std::uint8_t cls, std::uint8_t sub,
                         std::uint8_t proto, std::uint8_t endpoints)
{
    v.insert(v.end(), { 9, 4, std::uint8_t(number), 0, endpoints, cls, sub, proto, 0 });
}

// DFU functional descriptor (DFU 1.1, 4.1.3): can download, manifestation
// tolerant, no upload, 64-byte transfers, DFU version 1.1.
void dfuFunctionalDescriptor(std::vector<std::uint8_t>& v)
{
    // 0x05 is bit 0 (can download) plus bit 2 (manifestation tolerant).
    v.insert(v.end(), { 9, 0x21, 0x05 });
    put16(v, 1000); // wDetachTimeOut, ms
    put16(v, DfuStateMachine::kTransferSize);
    put16(v, 0x0110);
}

// Widens each byte to one UTF-16 unit, which is right for ASCII text. The length byte counts its
// own two-byte header, so four characters give 10; it is a single byte, so a string may have at
// most 126 characters.
std::vector<std::uint8_t> stringDescriptor(const std::string& s)
{
    std::vector<std::uint8_t> v { std::uint8_t(2 + 2 * s.size()), 3 };
    for (char c : s)
        put16(v, std::uint8_t(c));
    return v;
}
} // namespace

VirtualQ480Usb::VirtualQ480Usb() : VirtualQ480Usb(Options {}) {}

// pendingDfuMode is initialised from dfuMode, so dfuMode must stay declared before it in the
// class. Equal values mean that no mode change is waiting.
VirtualQ480Usb::VirtualQ480Usb(const Options& options) : opt(options), dfuMode(options.startInDfuMode), pendingDfuMode(dfuMode) {}

void VirtualQ480Usb::setFaults(const Faults& f)
{
    // control() and reenumerated() clear or count down some of these fields as the faults strike,
    // so faults() returns what is left of them, not necessarily what was set here.
    std::lock_guard<std::mutex> g(lock);
    flt = f;
    // These three faults act inside the download itself, so the state machine needs its own copy.
    dfuMachine.setPacing({ f.pollTimeoutMs, f.errorAtBlock, f.idleAtBlock });
}

VirtualQ480Usb::Faults VirtualQ480Usb::faults() const
{
    std::lock_guard<std::mutex> g(lock);
    return flt;
}

// Builds the interfaces first because the configuration header in front of them holds their total
// size and number. DFU mode gives 9 + 18 = 27 bytes, run-time mode 9 + 45 = 54. The caller holds
// the lock.
std::vector<std::uint8_t> VirtualQ480Usb::configLocked() const
{
    std::vector<std::uint8_t> body;
    int interfaces = 0;
    if (dfuMode)
    {
        interfaceDescriptor(body, 0, dfu::interfaceClass, dfu::interfaceSubClass, 0x02, 0); // DFU mode protocol
        dfuFunctionalDescriptor(body);
        interfaces = 1;
    }
    else
    {
        // Audio control, audio streaming and HID fill the indexes around the
        // DFU interface (run-time protocol), which sits at runtimeDfuInterface.
        const std::uint8_t others[3][3] = { { 0x01, 0x01, 0x00 }, { 0x01, 0x02, 0x00 }, { 0x03, 0x00, 0x00 } };
        // Advances only when a non-DFU slot is filled, so the other interfaces keep their order
        // around the DFU one: with runtimeDfuInterface 1, audio control is 0, DFU 1, audio
        // streaming 2 and HID 3.
        int other = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (i == opt.runtimeDfuInterface)
            {
                interfaceDescriptor(body, i, dfu::interfaceClass, dfu::interfaceSubClass, 0x01, 0); // run-time protocol
                dfuFunctionalDescriptor(body);
            }
            else
            {
                const auto& o = others[other++ % 3];
                interfaceDescriptor(body, i, o[0], o[1], o[2], 0);
            }
        }
        interfaces = 4;
    }
    std::vector<std::uint8_t> v { 9, 2 };
    put16(v, std::uint16_t(9 + body.size()));
    // Configuration value 1 is what GET_CONFIGURATION answers. 0x80 means bus-powered, and 250 is
    // in units of 2 mA, so 500 mA.
    v.insert(v.end(), { std::uint8_t(interfaces), 1, 0, 0x80, 250 });
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::vector<std::uint8_t> VirtualQ480Usb::descriptorsLocked() const
{
    // The device descriptor must stay exactly 18 bytes long: standardRequest() cuts it off the
    // front of this result by that size.
    std::vector<std::uint8_t> v { 18, 1 };
    put16(v, 0x0200);
    v.insert(v.end(), { 0, 0, 0, 64 });
    put16(v, dfuMode ? opt.dfuVendor : opt.runtimeVendor);
    put16(v, dfuMode ? opt.dfuProduct : opt.runtimeProduct);
    put16(v, std::uint16_t(opt.major << 8 | opt.minor));
    // String indexes for manufacturer (1), product (2) and serial number (0, none), then the
    // number of configurations. The first two must match the indexes standardRequest() answers.
    v.insert(v.end(), { 1, 2, 0, 1 });
    const auto c = configLocked();
    v.insert(v.end(), c.begin(), c.end());
    return v;
}

std::vector<std::uint8_t> VirtualQ480Usb::descriptors() const
{
    std::lock_guard<std::mutex> g(lock);
    return descriptorsLocked();
}

std::uint16_t VirtualQ480Usb::vendorId() const
{
    std::lock_guard<std::mutex> g(lock);
    return dfuMode ? opt.dfuVendor : opt.runtimeVendor;
}

std::uint16_t VirtualQ480Usb::productId() const
{
    std::lock_guard<std::mutex> g(lock);
    return dfuMode ? opt.dfuProduct : opt.runtimeProduct;
}

std::uint16_t VirtualQ480Usb::bcdDevice() const
{
    std::lock_guard<std::mutex> g(lock);
    return std::uint16_t(opt.major << 8 | opt.minor);
}

bool VirtualQ480Usb::inDfuMode() const
{
    std::lock_guard<std::mutex> g(lock);
    return dfuMode;
}

int VirtualQ480Usb::firmwareMajor() const
{
    std::lock_guard<std::mutex> g(lock);
    return opt.major;
}

int VirtualQ480Usb::firmwareMinor() const
{
    std::lock_guard<std::mutex> g(lock);
    return opt.minor;
}

dfu::State VirtualQ480Usb::dfuState() const
{
    std::lock_guard<std::mutex> g(lock);
    // The state machine plays no part in run-time mode, where the state is fixed.
    return dfuMode ? dfuMachine.state() : dfu::appIDLE;
}

std::vector<std::uint8_t> VirtualQ480Usb::receivedImage() const
{
    std::lock_guard<std::mutex> g(lock);
    return dfuMachine.received();
}

std::vector<VirtualQ480Usb::LoggedRequest> VirtualQ480Usb::requests() const
{
    std::lock_guard<std::mutex> g(lock);
    return log;
}

void VirtualQ480Usb::clearRequests()
{
    std::lock_guard<std::mutex> g(lock);
    log.clear();
}

void VirtualQ480Usb::setBlockObserver(std::function<void(int)> f)
{
    std::lock_guard<std::mutex> g(lock);
    blockObserver = std::move(f);
}

void VirtualQ480Usb::powerCycled()
{
    std::lock_guard<std::mutex> g(lock);
    // Drops a mode change that was requested but not yet carried out; the firmware version and the
    // mode itself survive the power cut.
    pendingDfuMode = dfuMode;
    silent = false;
    dfuMachine.reset();
}

void VirtualQ480Usb::reenumerated()
{
    std::lock_guard<std::mutex> g(lock);
    if (dfuMode && !pendingDfuMode)
    {
        // Leaving DFU mode boots the received firmware only when it is complete
        // and intact; otherwise the boot loader keeps the device in DFU mode.
        const auto& img = dfuMachine.received();
        // The image has to be examined before the reset at the end of this method.
        const DfuImageInfo info = dfuCheckImage(img.data(), img.size());
        // A forced refusal wins even over an intact image. With rebootsIntoDfu at 2, the next two
        // attempts to leave stay in DFU mode and the third is decided by the image.
        if (flt.rebootsIntoDfu > 0)
            --flt.rebootsIntoDfu;
        else if (info.intact)
        {
            opt.major = info.major;
            opt.minor = info.minor;
            dfuMode = false;
        }
        // After a refused boot this withdraws the request to leave; otherwise the next
        // re-enumeration would count as another attempt.
        pendingDfuMode = dfuMode;
    }
    else
    {
        // Covers entering DFU mode as well as a re-enumeration with no change pending.
        dfuMode = pendingDfuMode;
    }
    silent = false;
    dfuMachine.reset();
}

// Called by control() with the lock held, so it must use the Locked helpers: the public getters
// would lock the same mutex again.
VirtualQ480Usb::ControlResult VirtualQ480Usb::standardRequest(const std::uint8_t s[8])
{
    const std::uint8_t bRequest = s[1];
    const std::uint16_t wValue = std::uint16_t(s[2] | s[3] << 8);
    const std::uint16_t wLength = std::uint16_t(s[6] | s[7] << 8);
    ControlResult r;
    if (s[0] == 0x80 && bRequest == 6) // GET_DESCRIPTOR
    {
        const int type = wValue >> 8, index = wValue & 0xFF;
        if (type == 1)
        {
            const auto all = descriptorsLocked();
            r.data.assign(all.begin(), all.begin() + 18);
        }
        else if (type == 2 && index == 0)
            r.data = configLocked();
        else if (type == 3 && index == 0)
            r.data = { 4, 3, 0x09, 0x04 };
        else if (type == 3 && index == 1)
            r.data = stringDescriptor(manufacturer());
        else if (type == 3 && index == 2)
            r.data = stringDescriptor(product());
        else
            r.kind = ControlResult::Stall;
    }
    else if (s[0] == 0x80 && bRequest == 8) // GET_CONFIGURATION
        r.data = { 1 };
    else if (s[0] == 0x80 && bRequest == 0) // GET_STATUS
        r.data = { 0, 0 };
    else if ((s[0] == 0x00 && bRequest == 9) || (s[0] == 0x01 && bRequest == 11)) // SET_CONFIGURATION, SET_INTERFACE
        ;
    else
        r.kind = ControlResult::Stall;
    // A host may ask for less than there is, typically the first 9 bytes of the configuration to
    // learn its full length. A longer wLength just gets the shorter answer.
    if (r.data.size() > wLength)
        r.data.resize(wLength);
    return r;
}

VirtualQ480Usb::ControlResult VirtualQ480Usb::control(const std::uint8_t s[8], const std::uint8_t* out)
{
    std::function<void(int)> observer;
    int observedBlock = -1;
    ControlResult r;
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        // The type bits 0x60 are zero for standard requests, which are never delayed.
        if (int(s[1]) == flt.slowRequest && (s[0] & 0x60) != 0)
            delayMs = flt.slowMs;
    }
    // Sleeps without the lock so that other threads can still use the device. Everything else is
    // read afresh afterwards, as mode and faults may have changed meanwhile.
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs)); // a device that answers late
    {
        std::lock_guard<std::mutex> g(lock);
        const std::uint8_t type = s[0], bRequest = s[1];
        const std::uint16_t wValue = std::uint16_t(s[2] | s[3] << 8);
        const std::uint16_t wIndex = std::uint16_t(s[4] | s[5] << 8);
        const std::uint16_t wLength = std::uint16_t(s[6] | s[7] << 8);

        // Returning here keeps standard requests out of the log and beyond the faults below, so
        // even a silent device still answers them.
        if ((type & 0x60) == 0) // standard request
            return standardRequest(s);

        // Logged before any fault or check, so stalled and unanswered requests appear too.
        log.push_back({ type, bRequest, wValue, wIndex, wLength });

        // Tested ahead of the silent check so that the triggering block itself goes unanswered.
        if (dfuMode && bRequest == dfu::DNLOAD && wLength > 0 && int(wValue) == flt.silentFromBlock)
        {
            flt.silentFromBlock = -1; // once: plugged in again, the device works
            silent = true;
        }
        if (silent)
        {
            r.kind = ControlResult::NoAnswer;
            return r;
        }

        if (int(bRequest) == flt.stallRequest && flt.stallCount != 0)
        {
            // A positive count runs down to 0 and then stops stalling; a negative one is left
            // alone and stalls for ever.
            if (flt.stallCount > 0)
                --flt.stallCount;
            if (dfuMode)
                dfuMachine.stalled();
            r.kind = ControlResult::Stall;
            return r;
        }

        const int dfuInterface = dfuMode ? 0 : opt.runtimeDfuInterface;
        // The low five bits of the request type name the recipient, 1 being an interface; the low
        // byte of wIndex is then its number.
        const bool toDfuInterface = (type & 0x1F) == 1 && (wIndex & 0xFF) == dfuInterface;
        if ((type & 0x60) != 0x20 || !toDfuInterface)
        {
            r.kind = ControlResult::Stall;
            return r;
        }

        if (!dfuMode)
        {
            if ((bRequest == kResetIntoDfu || bRequest == dfu::DETACH) && !(type & 0x80))
            {
                // Only notes the wish. The device keeps answering in run-time mode until the
                // attach layer, told by the bus action, calls reenumerated().
                pendingDfuMode = true;
                r.after = BusAction::Reenumerate;
            }
            else if (bRequest == dfu::GETSTATUS && (type & 0x80))
                r.data = { 0, 0, 0, 0, dfu::appIDLE, 0 };
            else if (bRequest == dfu::GETSTATE && (type & 0x80))
                r.data = { dfu::appIDLE };
            else
                r.kind = ControlResult::Stall;
        }
        else if (bRequest == kResetIntoDfu && !(type & 0x80))
        {
            // Already in DFU mode: the boot loader accepts the request and does
            // nothing, so a repeated request does not spoil the download.
        }
        else if (bRequest == kResetFromDfu && !(type & 0x80))
        {
            pendingDfuMode = false;
            r.after = BusAction::Reenumerate;
        }
        else
        {
            if (bRequest == dfu::DNLOAD && wLength > 0 && int(wValue) == flt.unplugAtBlock)
            {
                // The block that triggers the unplug returns before reaching the state machine, so
                // it is not part of the received image.
                flt.unplugAtBlock = -1; // once: plugged in again, the device works
                r.kind = ControlResult::NoDevice;
                r.after = BusAction::Disconnect;
                return r;
            }
            const bool in = type & 0x80;
            // The direction bit must fit the request: the three that return data must be IN, all
            // others OUT. A DNLOAD with bit 0x80 set is stalled.
            if (in != (bRequest == dfu::GETSTATUS || bRequest == dfu::GETSTATE || bRequest == dfu::UPLOAD))
            {
                r.kind = ControlResult::Stall;
                return r;
            }
            // A changed count after handle() is how an accepted data block is recognised, so other
            // requests do not notify the observer.
            const int before = dfuMachine.blocksReceived();
            auto a = dfuMachine.handle(bRequest, wValue, wLength, out, DfuStateMachine::Clock::now());
            r.kind = a.stall ? ControlResult::Stall : ControlResult::Ack;
            r.data = std::move(a.data);
            if (r.data.size() > wLength)
                r.data.resize(wLength);
            if (dfuMachine.blocksReceived() != before && blockObserver)
            {
                observer = blockObserver;
                observedBlock = wValue;
            }
        }
    }
    // Runs on the copy taken under the lock, after its release, so the observer may call back into
    // the device or replace itself.
    if (observer)
        observer(observedBlock);
    return r;
}
} // namespace q480dev
