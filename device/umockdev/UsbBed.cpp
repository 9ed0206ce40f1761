// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsbBed.h"
#include "UeventSender.h"

#include <umockdev.h>

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace q480dev
{
namespace
{
// Work for the bus thread. Jobs are queued by post() and run one at a time in runJobs(), so an
// arrival and a departure never overlap.
enum class Job
{
    Unplug,      // leave the bus for good
    Replug,      // come back (after Unplug)
    Reenumerate, // leave, apply the mode change, come back
};

// One attachment of one device at one address. Requests through a node whose
// device has since left the bus fail with ENODEV, as usbfs does.
struct Attachment
{
    // Raw back pointer: the ioctl signal hands over only the Attachment, and onIoctl() reaches the
    // Impl through this.
    UsbBed::Impl* bed = nullptr;
    int port = 0;
    std::shared_ptr<VirtualQ480Usb> device;
    std::string devnode; // /dev/bus/usb/001/NNN
    // Stays null for a device that refuses to be opened. Otherwise it holds the reference from
    // g_object_new() until ~UsbBed() drops it.
    UMockdevIoctlBase* handler = nullptr;
    // Set once in depart() and never cleared, because a device that returns gets a new Attachment.
    // Descriptors opened before the departure thus keep failing.
    bool gone = false; // guarded by Impl::lock
    // Completed URBs waiting to be reaped, per client, with the action to take once reaped.
    std::map<UMockdevIoctlClient*, std::deque<std::pair<unsigned long, VirtualQ480Usb::BusAction>>> reapable;
    // URBs the device never answers, per client: they complete only when the
    // client discards them (its transfer timed out), as usbfs unlinks them.
    std::map<UMockdevIoctlClient*, std::set<unsigned long>> unanswered;
};

// What outlasts a single attachment. `current`, `address` and `arrivals` change together under
// Impl::lock, and `arrivals` only ever grows.
struct Port
{
    std::shared_ptr<VirtualQ480Usb> device;
    std::shared_ptr<Attachment> current; // null while off the bus
    int address = 0;
    int arrivals = 0;
};
} // namespace

struct UsbBed::Impl
{
    UMockdevTestbed* testbed = nullptr;
    mutable std::mutex lock;
    // Shared by the bus thread waiting for jobs and by callers waiting for a bus state, so
    // wake-ups must use notify_all().
    mutable std::condition_variable changed;
    std::map<int, Port> ports;
    // The signal handlers hold raw pointers to these, and a client may still use its descriptor
    // after depart() has reset Port::current.
    std::vector<std::shared_ptr<Attachment>> attachments; // kept alive for the testbed's life
    int nextAddress = 2;                                  // 1 is the root hub
    std::chrono::milliseconds reenumerationDelay { 20 };
    // This and `departureHook` are copied under the lock and called without it, so they may query
    // the bed. They must not call unplug(), which waits for the very thread they run on.
    std::function<void(int, bool)> observer;
    std::function<void(int)> departureHook;

    std::deque<std::pair<int, Job>> jobs;
    bool stopping = false;
    std::thread busThread;

    // Port 3 gives "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3".
    static std::string syspath(int port) { return "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port); }

    void arrive(int port); // lock not held
    void depart(int port); // lock not held
    void runJobs();
    // Only queues, so the ioctl handler can ask for a departure without running it on the
    // testbed's thread in the middle of a request.
    void post(int port, Job j)
    {
        std::lock_guard<std::mutex> g(lock);
        jobs.emplace_back(port, j);
        changed.notify_all();
    }

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user);
    gboolean handleIoctl(Attachment& a, UMockdevIoctlClient* client);
};

namespace
{
// Two lowercase digits per byte, the form of a binary attribute in an "H:" record: bytes 18 and 1
// give "1201". The third char of `b` is for the NUL.
std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string s;
    char b[3];
    for (auto x : bytes)
    {
        std::snprintf(b, sizeof b, "%02x", x);
        s += b;
    }
    return s;
}

// Makes the client's ioctl() return -1 with `err` in errno. `err` is positive here, while the
// status field inside a URB takes a negative errno.
void completeError(UMockdevIoctlClient* client, int err)
{
    umockdev_ioctl_client_complete(client, -1, err);
}
} // namespace

// Works in three steps: reserve an address under the lock, build the records without it, then
// publish the Attachment under it again. Holding the lock throughout would stall the requests of
// the other devices, whose handler takes it too.
void UsbBed::Impl::arrive(int port)
{
    std::shared_ptr<VirtualQ480Usb> dev;
    int address;
    {
        std::lock_guard<std::mutex> g(lock);
        auto& p = ports.at(port);
        // A device already on the bus stays as it is: no new address, no uevent, no count.
        if (p.current)
            return;
        dev = p.device;
        address = nextAddress++;
        // USB addresses have seven bits, so 127 is followed by 2, which leaves 1 to the root hub.
        if (nextAddress > 127)
            nextAddress = 2;
    }
    char node[32], num[8];
    // Relative to /dev, as the "N:" line wants it: address 5 gives "bus/usb/001/005".
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", address);
    std::snprintf(num, sizeof num, "%03d", address);
    char ids[64];
    // PRODUCT carries hex without padding, the attributes below carry four digits: 0x0abc is "abc"
    // here and "0abc" in `vid`.
    std::snprintf(ids, sizeof ids, "%x/%x/%x", dev->vendorId(), dev->productId(), dev->bcdDevice());
    char vid[8], pid[8], bcd[8];
    std::snprintf(vid, sizeof vid, "%04x", dev->vendorId());
    std::snprintf(pid, sizeof pid, "%04x", dev->productId());
    std::snprintf(bcd, sizeof bcd, "%04x", dev->bcdDevice());

    auto a = std::make_shared<Attachment>();
    a->bed = this;
    a->port = port;
    a->device = dev;
    a->devnode = std::string("/dev/") + node;

    // Asked at each arrival, so a changed fault setting takes effect the next time the device
    // comes onto the bus.
    const bool openable = !dev->faults().refuseOpen;
    if (openable)
    {
        // The handler must be attached before the node appears, so that the
        // first open already talks to it.
        a->handler = UMOCKDEV_IOCTL_BASE(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
        // The handler gets a raw pointer and owns nothing. The local `a` keeps the Attachment
        // alive until it is added to `attachments` below.
        g_signal_connect(a->handler, "handle-ioctl", G_CALLBACK(&Impl::onIoctl), a.get());
        GError* err = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed, a->devnode.c_str(), a->handler, &err))
        {
            std::fprintf(stderr, "UsbBed: attach_ioctl %s: %s\n", a->devnode.c_str(), err ? err->message : "?");
            g_clear_error(&err);
        }
    }

    // "P:" takes the path below /sys, so the first four characters are cut: "/sys/devices/..."
    // becomes "/devices/...".
    std::string record = "P: " + syspath(port).substr(4) + "\n";
    // Without this line no node is created: a device that refuses opening is still listed in
    // sysfs, and DEVNAME still names a node, but there is nothing to open.
    if (openable)
        record += std::string("N: ") + node + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    record += std::string("E: DEVNAME=/dev/") + node + "\n";
    record += std::string("E: BUSNUM=001\nE: DEVNUM=") + num + "\n";
    record += std::string("E: PRODUCT=") + ids + "\n";
    // Attribute values end in a newline, as the kernel's do ("\\n" in the record).
    auto attr = [&record](const std::string& name, const std::string& value) { record += "A: " + name + "=" + value + "\\n\n"; };
    attr("idVendor", vid);
    attr("idProduct", pid);
    attr("bcdDevice", bcd);
    attr("busnum", "1");
    attr("devnum", std::to_string(address));
    attr("manufacturer", VirtualQ480Usb::manufacturer());
    attr("product", VirtualQ480Usb::product());
    attr("speed", "480");
    attr("bConfigurationValue", "1");
    attr("bNumConfigurations", "1");
    // Padded to two places, as the kernel prints this attribute. The value depends on the mode at
    // this arrival, one interface in DFU mode and four otherwise.
    attr("bNumInterfaces", dev->inDfuMode() ? " 1" : " 4");
    record += "H: descriptors=" + hex(dev->descriptors()) + "\n";

    GError* err = nullptr;
    // Sends the "add" uevent before the port is marked as occupied below. A client that opens the
    // node at once is still served, because the handler works on the Attachment and not on the
    // Port.
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &err))
    {
        std::fprintf(stderr, "UsbBed: add device: %s\n", err ? err->message : "?");
        g_clear_error(&err);
    }
    std::function<void(int, bool)> obs;
    {
        std::lock_guard<std::mutex> g(lock);
        auto& p = ports.at(port);
        // Set in one locked step, so that a waiter never sees the new count without the attachment
        // it belongs to.
        p.current = a;
        p.address = address;
        ++p.arrivals;
        attachments.push_back(a);
        obs = observer;
        // A caller waiting in replug() may go on from here, before the observer has run and before
        // "bind" is sent.
        changed.notify_all();
    }
    if (obs)
        obs(port, true);
    // The kernel binds the device to its driver once its interfaces (added
    // above by the observer: sound card, hidraw node) have been probed.
    umockdev_testbed_uevent(testbed, syspath(port).c_str(), "bind");
}

// The order matters: the hook runs while the records exist, then requests start to fail, then the
// uevent goes out, then the records go, and the observer hears of it last.
void UsbBed::Impl::depart(int port)
{
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> g(lock);
        // Nothing on the bus means no hook, no uevent and no observer call.
        if (!ports.at(port).current)
            return;
        hook = departureHook;
    }
    if (hook)
        hook(port);
    std::function<void(int, bool)> obs;
    {
        std::lock_guard<std::mutex> g(lock);
        auto& p = ports.at(port);
        // The lock was released for the hook, so the port is looked at afresh.
        if (!p.current)
            return;
        // Set before the "remove" uevent, so a client that reacts to the uevent already gets
        // ENODEV. The Attachment itself lives on in `attachments`.
        p.current->gone = true;
        p.current.reset();
        p.address = 0;
        obs = observer;
    }
    const std::string path = syspath(port);
    // Must come before the removal: the message includes the lines of the device's uevent file,
    // which is gone afterwards.
    umockdev_testbed_uevent(testbed, path.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, path.c_str());
    {
        // The port was cleared above without a wake-up. It is given here, once the records are
        // gone too.
        std::lock_guard<std::mutex> g(lock);
        changed.notify_all();
    }
    if (obs)
        obs(port, false);
}

void UsbBed::Impl::runJobs()
{
    for (;;)
    {
        std::pair<int, Job> job;
        {
            std::unique_lock<std::mutex> g(lock);
            changed.wait(g, [this] { return stopping || !jobs.empty(); });
            // Checked before the queue, so jobs still waiting at destruction are dropped. A job
            // already running is finished first.
            if (stopping)
                return;
            job = jobs.front();
            // Taken off before it runs, so an empty queue does not mean that the last job is done.
            jobs.pop_front();
        }
        switch (job.second)
        {
            case Job::Unplug:
                depart(job.first);
                break;
            case Job::Replug:
            {
                std::shared_ptr<VirtualQ480Usb> dev;
                bool fresh;
                {
                    std::lock_guard<std::mutex> g(lock);
                    dev = ports.at(job.first).device;
                    // Only a device that was here before and is off the bus now has lost power.
                    // The first plug() finds `arrivals` at 0 and skips powerCycled(); after an
                    // unplug() it is 1 with `current` null, and powerCycled() is called.
                    fresh = ports.at(job.first).arrivals == 0 || ports.at(job.first).current != nullptr;
                }
                if (!fresh)
                    dev->powerCycled();
                arrive(job.first);
                break;
            }
            case Job::Reenumerate:
            {
                depart(job.first);
                std::chrono::milliseconds delay;
                std::shared_ptr<VirtualQ480Usb> dev;
                {
                    std::lock_guard<std::mutex> g(lock);
                    // Copied before the sleep, so the lock is free meanwhile and a delay set
                    // during it counts from the next re-enumeration.
                    delay = reenumerationDelay;
                    dev = ports.at(job.first).device;
                }
                std::this_thread::sleep_for(delay); // off the bus for a while, as a real reset is
                // Must precede arrive(), which reads the identifiers, the descriptors and the mode
                // to build the new records.
                dev->reenumerated();
                arrive(job.first);
                break;
            }
        }
    }
}

// Signal callback; `user` is the Attachment given to g_signal_connect() in arrive().
gboolean UsbBed::Impl::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    auto* a = static_cast<Attachment*>(user);
    return a->bed->handleIoctl(*a, client);
}

// Every path completes the client's ioctl exactly once and returns TRUE, which tells umockdev that
// the request was handled.
gboolean UsbBed::Impl::handleIoctl(Attachment& a, UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    {
        // The lock covers only this check. It is free again while the device works on the request,
        // and is taken anew for the URB tables.
        std::lock_guard<std::mutex> g(lock);
        if (a.gone)
        {
            completeError(client, ENODEV);
            return TRUE;
        }
    }

    switch (request)
    {
        case USBDEVFS_GET_CAPABILITIES:
        {
            // USBDEVFS_CAP_REAP_AFTER_DISCONNECT is not offered, which fits the check above: once
            // the device is gone, reaping fails with ENODEV too.
            std::uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof caps, nullptr);
            if (out == nullptr)
            {
                completeError(client, EFAULT);
                return TRUE;
            }
            umockdev_ioctl_data_update(out, 0, reinterpret_cast<guint8*>(&caps), sizeof caps);
            g_object_unref(out);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE:
            // A nonzero fault value becomes the errno of the claim; 0 lets it succeed.
            if (const int e = a.device->faults().claimErrno)
            {
                completeError(client, e);
                return TRUE;
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_RESET:
        case USBDEVFS_CLEAR_HALT:
            // Accepted without effect. Even a RESET leaves the device on the bus and the queued
            // URBs in place.
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_GETDRIVER:
            completeError(client, ENODATA); // no kernel driver bound
            return TRUE;
        case USBDEVFS_DISCARDURB:
        {
            // Every URB completes at submission but those the device never
            // answers: a discarded one of those is reaped as cancelled.
            UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            if (urbData == nullptr)
            {
                completeError(client, EFAULT);
                return TRUE;
            }
            // The URB's address in the client's memory, the same key that SUBMITURB stored it
            // under.
            const unsigned long urbAddress = urbData->client_addr;
            bool held = false;
            {
                std::lock_guard<std::mutex> g(lock);
                // erase() returns 1 for a URB still held and 0 for one already completed or
                // unknown. The latter gets EINVAL, and a completed one stays in the queue to be
                // reaped.
                held = a.unanswered[client].erase(urbAddress) > 0;
                if (held)
                    a.reapable[client].emplace_back(urbAddress, VirtualQ480Usb::BusAction::None);
            }
            if (!held)
            {
                g_object_unref(urbData);
                completeError(client, EINVAL);
                return TRUE;
            }
            // A cancelled URB reports -ENOENT and no bytes, as the kernel does for an unlinked
            // one.
            int status = -ENOENT, actual = 0;
            umockdev_ioctl_data_update(urbData, offsetof(usbdevfs_urb, status), reinterpret_cast<guint8*>(&status), sizeof status);
            umockdev_ioctl_data_update(urbData, offsetof(usbdevfs_urb, actual_length), reinterpret_cast<guint8*>(&actual), sizeof actual);
            g_object_unref(urbData);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }

        case USBDEVFS_SUBMITURB:
        {
            // The argument is the URB's address in the client; the URB in turn
            // points at the buffer (setup packet, then the data stage).
            UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            if (urbData == nullptr)
            {
                completeError(client, EFAULT);
                return TRUE;
            }
            // Points into the data of `urbData` and ends with that reference. `urbAddress` is a
            // copy because it is needed after the release.
            auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
            const unsigned long urbAddress = urbData->client_addr;
            // Only control transfers are emulated, and their buffer must at least hold the 8-byte
            // setup packet.
            if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8)
            {
                g_object_unref(urbData);
                completeError(client, EINVAL);
                return TRUE;
            }
            UMockdevIoctlData* buf = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), gsize(urb->buffer_length), nullptr);
            if (buf == nullptr)
            {
                g_object_unref(urbData);
                completeError(client, EFAULT);
                return TRUE;
            }
            std::uint8_t setup[8];
            std::memcpy(setup, buf->data, 8);
            // Little-endian: bytes 0x12 and 0x01 give 0x0112, 274 bytes of data stage.
            const int wLength = setup[6] | setup[7] << 8;
            const bool in = setup[0] & 0x80;
            // The data stage must fit behind the setup packet: a buffer of 72 bytes allows a
            // wLength of 64 at most. This keeps an OUT request from announcing more data than was
            // fetched.
            if (wLength > urb->buffer_length - 8)
            {
                g_object_unref(buf);
                g_object_unref(urbData);
                completeError(client, EINVAL);
                return TRUE;
            }
            // The transfer runs to its end inside the submission; the client learns the result
            // when it reaps the URB.
            const auto r = a.device->control(setup, in ? nullptr : buf->data + 8);
            if (r.kind == VirtualQ480Usb::ControlResult::NoDevice)
            {
                g_object_unref(buf);
                g_object_unref(urbData);
                completeError(client, ENODEV);
                // The submission itself failed, so no reap will follow that could trigger the
                // departure. It is posted here, after the client has its error.
                if (r.after == VirtualQ480Usb::BusAction::Disconnect)
                    post(a.port, Job::Unplug);
                return TRUE;
            }
            if (r.kind == VirtualQ480Usb::ControlResult::NoAnswer)
            {
                // Submitted, never completed: nothing to reap until it is discarded.
                g_object_unref(buf);
                g_object_unref(urbData);
                {
                    std::lock_guard<std::mutex> g(lock);
                    a.unanswered[client].insert(urbAddress);
                }
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            }
            int status = 0, actual = 0;
            // A stall is not a failed submission: the ioctl returns 0, and the client finds -EPIPE
            // in the URB with a length of 0.
            if (r.kind == VirtualQ480Usb::ControlResult::Stall)
                status = -EPIPE;
            else if (in)
            {
                // A reply may be shorter than asked: 18 bytes for a wLength of 64 give a length of
                // 18. The data goes to offset 8, behind the setup packet.
                actual = int(r.data.size());
                if (actual > 0)
                    umockdev_ioctl_data_update(buf, 8, const_cast<guint8*>(r.data.data()), actual);
            }
            else
                actual = wLength;
            g_object_unref(buf);
            umockdev_ioctl_data_update(urbData, offsetof(usbdevfs_urb, status), reinterpret_cast<guint8*>(&status), sizeof status);
            umockdev_ioctl_data_update(urbData, offsetof(usbdevfs_urb, actual_length), reinterpret_cast<guint8*>(&actual), sizeof actual);
            g_object_unref(urbData);
            {
                std::lock_guard<std::mutex> g(lock);
                // Queued after status and length are written, so a reaped URB is complete. The bus
                // action travels with it and is posted at the reap.
                a.reapable[client].emplace_back(urbAddress, r.after);
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }

        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
        {
            unsigned long addr = 0;
            auto after = VirtualQ480Usb::BusAction::None;
            {
                std::lock_guard<std::mutex> g(lock);
                // Each client has its own queue and gets its URBs back in the order they
                // completed.
                auto& q = a.reapable[client];
                if (q.empty())
                {
                    completeError(client, EAGAIN);
                    return TRUE;
                }
                addr = q.front().first;
                after = q.front().second;
                q.pop_front();
            }
            // The argument points at the client's `void*` that receives the URB's address.
            void* p = reinterpret_cast<void*>(addr);
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof p, nullptr);
            if (out != nullptr)
            {
                umockdev_ioctl_data_update(out, 0, reinterpret_cast<guint8*>(&p), sizeof p);
                g_object_unref(out);
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            // The device leaves the bus only after the host has its answer.
            if (after == VirtualQ480Usb::BusAction::Reenumerate)
                post(a.port, Job::Reenumerate);
            else if (after == VirtualQ480Usb::BusAction::Disconnect)
                post(a.port, Job::Unplug);
            return TRUE;
        }

        default:
            completeError(client, ENOTTY);
            return TRUE;
    }
}

// The interposition check comes first, as it may end the process. The thread starts last, because
// its jobs use the testbed.
UsbBed::UsbBed() : impl(std::make_unique<Impl>())
{
    uevents::requireInterposed();
    impl->testbed = umockdev_testbed_new();
    impl->busThread = std::thread([this] { impl->runJobs(); });
}

UsbBed::~UsbBed()
{
    {
        std::lock_guard<std::mutex> g(impl->lock);
        impl->stopping = true;
        impl->changed.notify_all();
    }
    // After the join no job can touch the testbed, so it can be taken apart.
    impl->busThread.join();
    for (auto& a : impl->attachments)
        if (a->handler != nullptr)
            umockdev_testbed_detach_ioctl(impl->testbed, a->devnode.c_str(), nullptr);
    // Released after the handlers are detached and before their own references go. The Attachments
    // are freed last, with the Impl.
    g_object_unref(impl->testbed);
    for (auto& a : impl->attachments)
        if (a->handler != nullptr)
            g_object_unref(a->handler);
}

bool UsbBed::preloadActive()
{
    const char* pre = std::getenv("LD_PRELOAD");
    // Judges by the environment alone. The substring also matches a full path or one entry in a
    // list of libraries.
    return pre != nullptr && std::strstr(pre, "libumockdev-preload") != nullptr;
}

int UsbBed::plug(std::shared_ptr<VirtualQ480Usb> device)
{
    int port;
    {
        std::lock_guard<std::mutex> g(impl->lock);
        // Ports are never erased, so numbers are not reused: after ports 1 and 2 the next device
        // gets 3, even when port 1 is empty.
        port = int(impl->ports.size()) + 1;
        impl->ports[port].device = std::move(device);
    }
    replug(port);
    return port;
}

// `port` must come from plug(), since ports.at() throws for an unknown one.
void UsbBed::unplug(int port)
{
    const int before = arrivals(port);
    impl->post(port, Job::Unplug);
    std::unique_lock<std::mutex> g(impl->lock);
    impl->changed.wait(g, [&] { return !impl->ports.at(port).current && impl->jobs.empty() && impl->ports.at(port).arrivals == before; });
}

// Returns at once when the device is already on the bus. As with unplug(), `port` must come from
// plug().
void UsbBed::replug(int port)
{
    impl->post(port, Job::Replug);
    std::unique_lock<std::mutex> g(impl->lock);
    impl->changed.wait(g, [&] { return impl->ports.at(port).current != nullptr; });
}

// Unknown ports are allowed here and in the queries below: they count as empty, with address 0 and
// no arrivals.
bool UsbBed::isPlugged(int port) const
{
    std::lock_guard<std::mutex> g(impl->lock);
    auto it = impl->ports.find(port);
    return it != impl->ports.end() && it->second.current != nullptr;
}

int UsbBed::address(int port) const
{
    std::lock_guard<std::mutex> g(impl->lock);
    auto it = impl->ports.find(port);
    return it == impl->ports.end() ? 0 : it->second.address;
}

int UsbBed::arrivals(int port) const
{
    std::lock_guard<std::mutex> g(impl->lock);
    auto it = impl->ports.find(port);
    return it == impl->ports.end() ? 0 : it->second.arrivals;
}

// `count` is a running total, so an arrival before the call is not missed. After plug() it stands
// at 1; to await one re-enumeration, wait for 2.
bool UsbBed::waitForArrivals(int port, int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> g(impl->lock);
    return impl->changed.wait_for(g, timeout, [&] {
        auto it = impl->ports.find(port);
        return it != impl->ports.end() && it->second.arrivals >= count && it->second.current != nullptr;
    });
}

void UsbBed::setReenumerationDelay(std::chrono::milliseconds d)
{
    std::lock_guard<std::mutex> g(impl->lock);
    impl->reenumerationDelay = d;
}

// An empty function removes the hook. A call already under way keeps its own copy.
void UsbBed::setDepartureHook(std::function<void(int)> f)
{
    std::lock_guard<std::mutex> g(impl->lock);
    impl->departureHook = std::move(f);
}

// Devices already on the bus are not reported, so set the observer before the first plug() to see
// every arrival.
void UsbBed::setBusObserver(std::function<void(int, bool)> f)
{
    std::lock_guard<std::mutex> g(impl->lock);
    impl->observer = std::move(f);
}

// Borrowed: no reference is added, so the pointer is good only while the bed lives.
UMockdevTestbed* UsbBed::testbed() const
{
    return impl->testbed;
}

std::string UsbBed::syspath(int port)
{
    return Impl::syspath(port);
}

std::string UsbBed::rootDir() const
{
    // The string is newly allocated for the caller, so it is copied and freed here.
    gchar* d = umockdev_testbed_get_root_dir(impl->testbed);
    std::string s = d ? d : "";
    g_free(d);
    return s;
}
} // namespace q480dev
