// SPDX-License-Identifier: GPL-3.0-or-later
#include "hidUmockdevQ480.h"
#include "UeventSender.h"

#include <umockdev.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{
constexpr size_t hidrawQueueLimit = 64; // the kernel's per-reader buffer

std::string hex4(int v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFF);
    return buf;
}

std::string takeString(gchar* s)
{
    std::string r = s != nullptr ? s : "";
    g_free(s);
    return r;
}
}

VirtualQ480HidUmockdev::VirtualQ480HidUmockdev(UMockdevTestbed* tb, VirtualQ480Hid& d, int i)
    : testbed(tb), device(d), index(i)
{
    q480dev::uevents::requireInterposed();
    device.addListener(this);
}

VirtualQ480HidUmockdev::~VirtualQ480HidUmockdev()
{
    device.removeListener(this);
    unplug();
    if (handler != nullptr)
        umockdev_testbed_detach_ioctl(testbed, hidrawNode().c_str(), nullptr);
    retired.push_back(handler);
    for (UMockdevIoctlBase* h : retired)
        if (h != nullptr)
        {
            g_signal_handlers_disconnect_by_data(h, this);
            g_object_unref(h);
        }
    closePty();
}

void VirtualQ480HidUmockdev::closePty()
{
    if (ptySlave >= 0) ::close(ptySlave);
    if (ptyMaster >= 0) ::close(ptyMaster);
    ptySlave = ptyMaster = -1;
}

bool VirtualQ480HidUmockdev::isPlugged() const
{
    std::lock_guard<std::mutex> g(m);
    return plugged;
}

void VirtualQ480HidUmockdev::setPlainNode(bool plain)
{
    std::lock_guard<std::mutex> g(m);
    plainNode = plain;
}

void VirtualQ480HidUmockdev::setUsbParent(const std::string& usbDeviceSyspath)
{
    externalUsbParent = usbDeviceSyspath;
}

bool VirtualQ480HidUmockdev::plug()
{
    if (isPlugged())
        return true;
    std::string port = "1-" + std::to_string(index + 1);
    const std::string vid = hex4(VirtualQ480Hid::vendorId), pid = hex4(VirtualQ480Hid::productId);
    if (!externalUsbParent.empty())
    {
        usbPath = externalUsbParent;
        port = usbPath.substr(usbPath.find_last_of('/') + 1);
    }
    else
        usbPath = takeString(umockdev_testbed_add_device(testbed, "usb", port.c_str(), nullptr,
                                                         "idVendor", vid.c_str(), "idProduct", pid.c_str(), "bcdDevice", "0103",
                                                         "manufacturer", VirtualQ480Hid::manufacturerName, "product", VirtualQ480Hid::productName,
                                                         "busnum", "1", "devnum", std::to_string(index + 2).c_str(), nullptr,
                                                         "DEVTYPE", "usb_device", nullptr));
    const std::string ifName = port + ":1.3";
    ifPath = takeString(umockdev_testbed_add_device(testbed, "usb", ifName.c_str(), usbPath.c_str(),
                                                    "bInterfaceClass", "03", "bInterfaceNumber", "03", nullptr,
                                                    "DEVTYPE", "usb_interface", nullptr));
    char hidName[64], hidId[64];
    std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", VirtualQ480Hid::vendorId, VirtualQ480Hid::productId, index + 1);
    std::snprintf(hidId, sizeof hidId, "0003:%08X:%08X", VirtualQ480Hid::vendorId, VirtualQ480Hid::productId);
    // The kernel's HID name is the maker's name and the product's joined.
    const std::string fullName = std::string(VirtualQ480Hid::manufacturerName) + " " + VirtualQ480Hid::productName;
    hidPath = takeString(umockdev_testbed_add_device(testbed, "hid", hidName, ifPath.c_str(), nullptr,
                                                     "HID_ID", hidId, "HID_NAME", fullName.c_str(), nullptr));
    const auto& descriptor = VirtualQ480Hid::reportDescriptor();
    umockdev_testbed_set_attribute_binary(testbed, hidPath.c_str(), "report_descriptor",
                                          const_cast<guint8*>(descriptor.data()), gint(descriptor.size()));
    if (usbPath.empty() || ifPath.empty() || hidPath.empty())
        return false;

    bool plain;
    {
        std::lock_guard<std::mutex> g(m);
        plain = plainNode;
    }
    if (plain)
    {
        // No emulation: a handler left from an emulated plug goes on failing
        // the descriptors opened through it.
        if (handler != nullptr)
        {
            umockdev_testbed_detach_ioctl(testbed, hidrawNode().c_str(), nullptr);
            std::lock_guard<std::mutex> g(m);
            retired.push_back(handler);
            handler = nullptr;
        }
        // The node before its record: the record's "add" announces it.
        if (!makePty())
            return false;
        {
            std::lock_guard<std::mutex> g(m);
            plugged = plainNow = true;
            plainQueue.clear();
            pumpStop = false;
        }
        pumpWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        pump = std::thread([this] { pumpPlainNode(); });
        const std::string rawName = "hidraw" + std::to_string(index);
        hidrawPath = takeString(umockdev_testbed_add_device(testbed, "hidraw", rawName.c_str(), hidPath.c_str(),
                                                            nullptr, "DEVNAME", hidrawNode().c_str(), nullptr));
        return !hidrawPath.empty();
    }

    // Re-plugging: the node is made anew, so the handler is attached anew.
    // The old handler goes on serving the descriptors opened through it
    // (umockdev keeps their connections); it is kept, so that they are told
    // apart by it and fail as the kernel fails them.
    if (handler != nullptr)
        umockdev_testbed_detach_ioctl(testbed, hidrawNode().c_str(), nullptr);
    UMockdevIoctlBase* fresh = umockdev_ioctl_base_new();
    g_signal_connect(fresh, "handle-read", G_CALLBACK(onRead), this);
    g_signal_connect(fresh, "handle-write", G_CALLBACK(onWrite), this);
    g_signal_connect(fresh, "client-connected", G_CALLBACK(onConnected), this);
    g_signal_connect(fresh, "client-vanished", G_CALLBACK(onVanished), this);

    {
        std::lock_guard<std::mutex> g(m);
        if (handler != nullptr)
            retired.push_back(handler);
        handler = fresh;
        plugged = true;
        plainNow = false;
        queues.clear();
        tokens = 0;
    }
    // The node works before its record's "add" announces it, as udev
    // announces a node once it is there: a program that opens it at once
    // must reach the device, not a half-made node. It is backed by a PTY of
    // our own: a byte per queued report makes poll() on it readable, as it
    // is for a real hidraw node.
    makePty();
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, hidrawNode().c_str(), handler, &error))
    {
        std::fprintf(stderr, "virtual Q480: cannot attach to %s: %s\n", hidrawNode().c_str(), error ? error->message : "?");
        if (error) g_error_free(error);
        return false;
    }
    if (ptySlave < 0)
        std::fprintf(stderr, "virtual Q480: %s is not backed by a PTY\n", hidrawNode().c_str());
    const std::string rawName = "hidraw" + std::to_string(index);
    hidrawPath = takeString(umockdev_testbed_add_device(testbed, "hidraw", rawName.c_str(), hidPath.c_str(), nullptr,
                                                        "DEVNAME", hidrawNode().c_str(), nullptr));
    return !hidrawPath.empty() && ptySlave >= 0;
}

// A raw PTY (the reports' bytes pass unchanged) linked as the node.
bool VirtualQ480HidUmockdev::makePty()
{
    closePty();
    ptyMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (ptyMaster >= 0 && grantpt(ptyMaster) == 0 && unlockpt(ptyMaster) == 0)
        if (const char* name = ptsname(ptyMaster))
        {
            const std::string slave = name;
            ptySlave = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            termios t {};
            if (ptySlave >= 0 && tcgetattr(ptySlave, &t) == 0)
            {
                cfmakeraw(&t);
                tcsetattr(ptySlave, TCSANOW, &t);
            }
            const std::string devDir = takeString(umockdev_testbed_get_root_dir(testbed)) + "/dev";
            const std::string node = devDir + hidrawNode().substr(4);
            ::mkdir(devDir.c_str(), 0755);
            ::unlink(node.c_str());
            if (::symlink(slave.c_str(), node.c_str()) != 0)
            {
                std::fprintf(stderr, "virtual Q480: cannot link %s: %s\n", node.c_str(), std::strerror(errno));
                closePty();
            }
        }
    return ptySlave >= 0;
}

// Plain node: moves input reports into the PTY one at a time and the host's
// writes out of it as output reports, until stopPump().
void VirtualQ480HidUmockdev::pumpPlainNode()
{
    const size_t outputBytes = 1 + size_t(q480::hid::reportBytes); // report number first
    std::vector<uint8_t> fromHost;
    for (;;)
    {
        int timeoutMs = -1;
        {
            std::lock_guard<std::mutex> g(m);
            if (pumpStop)
                return;
            // The next report only once the reader has taken the last one:
            // then a read() returns one report. (The kept slave is readable
            // while a report waits; poll, not FIONREAD: the preload takes
            // ioctl() calls on device nodes for itself.)
            pollfd unread { ptySlave, POLLIN, 0 };
            if (!plainQueue.empty() && ::poll(&unread, 1, 0) == 0)
            {
                const auto& r = plainQueue.front();
                (void) !::write(ptyMaster, r.data(), r.size());
                plainQueue.pop_front();
            }
            if (!plainQueue.empty())
                timeoutMs = 1;
        }
        pollfd fds[2] = { { ptyMaster, POLLIN, 0 }, { pumpWake, POLLIN, 0 } };
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
        {
            uint64_t v;
            (void) !::read(pumpWake, &v, sizeof v);
        }
        if (fds[0].revents & POLLIN)
        {
            uint8_t buf[256];
            const ssize_t n = ::read(ptyMaster, buf, sizeof buf);
            if (n > 0)
                fromHost.insert(fromHost.end(), buf, buf + n);
            for (; fromHost.size() >= outputBytes; fromHost.erase(fromHost.begin(), fromHost.begin() + long(outputBytes)))
            {
                // Report number 0: the kernel sends only the data that follow it.
                const size_t skip = fromHost[0] == 0 ? 1 : 0;
                device.receiveOutputReport(fromHost.data() + skip, outputBytes - skip);
            }
        }
    }
}

void VirtualQ480HidUmockdev::stopPump()
{
    {
        std::lock_guard<std::mutex> g(m);
        pumpStop = true;
    }
    const uint64_t one = 1;
    (void) !::write(pumpWake, &one, sizeof one);
    pump.join();
    ::close(pumpWake);
    pumpWake = -1;
}

void VirtualQ480HidUmockdev::unplug()
{
    {
        std::lock_guard<std::mutex> g(m);
        if (!plugged)
            return;
        plugged = false;
        queues.clear();
        plainQueue.clear();
    }
    if (pump.joinable())
    {
        // Plain node: hang up; reads on it now fail with EIO.
        stopPump();
        closePty();
    }
    // Wake every poll(): their reads now fail with ENODEV.
    else if (ptyMaster >= 0)
    {
        const char token = 0;
        (void) !::write(ptyMaster, &token, 1);
    }
    umockdev_testbed_uevent(testbed, hidrawPath.c_str(), "remove");
    // Child by child: removing only the top leaves the children's bus links,
    // which a later plug() would trip over.
    for (const std::string* p : { &hidrawPath, &hidPath, &ifPath, &usbPath })
        if (!p->empty() && !(p == &usbPath && !externalUsbParent.empty()))
            umockdev_testbed_remove_device(testbed, p->c_str());
}

void VirtualQ480HidUmockdev::inputReport(const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> g(m);
    if (plugged && plainNow)
    {
        if (plainQueue.size() >= hidrawQueueLimit)
            plainQueue.pop_front();
        plainQueue.emplace_back(data, data + length);
        const uint64_t one = 1;
        (void) !::write(pumpWake, &one, sizeof one);
        return;
    }
    if (!plugged || queues.empty())
        return;
    for (auto& [client, q] : queues)
    {
        if (q.size() >= hidrawQueueLimit)
            q.pop_front();
        q.emplace_back(data, data + length);
    }
    ++tokens;
    if (ptyMaster >= 0)
    {
        const char token = 1;
        (void) !::write(ptyMaster, &token, 1);
    }
}

void VirtualQ480HidUmockdev::consumeTokens(size_t count)
{
    char buf[256];
    while (count > 0 && ptySlave >= 0)
    {
        const ssize_t n = ::read(ptySlave, buf, std::min(count, sizeof buf));
        if (n <= 0)
            break;
        count -= size_t(n);
    }
}

int VirtualQ480HidUmockdev::onRead(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* p)
{
    auto* self = static_cast<VirtualQ480HidUmockdev*>(p);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> g(self->m);
    if (!self->plugged || base != self->handler)
    {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    auto& q = self->queues[client]; // a new reader starts with an empty queue
    if (q.empty())
    {
        // Nothing for this reader: drop stale tokens so poll() does not spin.
        if (self->tokens > 0)
        {
            self->consumeTokens(self->tokens);
            self->tokens = 0;
        }
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return TRUE;
    }
    auto report = std::move(q.front());
    q.pop_front();
    if (self->tokens > 0)
    {
        self->consumeTokens(1);
        --self->tokens;
    }
    const size_t n = std::min(report.size(), size_t(arg->data_len));
    umockdev_ioctl_data_update(arg, 0, report.data(), gint(n));
    umockdev_ioctl_client_complete(client, glong(n), 0);
    return TRUE;
}

int VirtualQ480HidUmockdev::onWrite(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* p)
{
    auto* self = static_cast<VirtualQ480HidUmockdev*>(p);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    VirtualQ480Hid::Report bytes(arg->data, arg->data + std::max(arg->data_len, 0));
    {
        std::lock_guard<std::mutex> g(self->m);
        if (!self->plugged || base != self->handler)
        {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        self->queues.try_emplace(client);
    }
    if (bytes.empty())
    {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
    }
    // Report number 0: the kernel sends only the data that follow it.
    const size_t skip = bytes[0] == 0 ? 1 : 0;
    self->device.receiveOutputReport(bytes.data() + skip, bytes.size() - skip);
    umockdev_ioctl_client_complete(client, glong(bytes.size()), 0);
    return TRUE;
}

size_t VirtualQ480HidUmockdev::openDescriptors() const
{
    std::lock_guard<std::mutex> g(m);
    return queues.size();
}

void VirtualQ480HidUmockdev::onConnected(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* p)
{
    auto* self = static_cast<VirtualQ480HidUmockdev*>(p);
    std::lock_guard<std::mutex> g(self->m);
    if (self->plugged && base == self->handler)
        self->queues.try_emplace(client);
}

void VirtualQ480HidUmockdev::onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* p)
{
    auto* self = static_cast<VirtualQ480HidUmockdev*>(p);
    std::lock_guard<std::mutex> g(self->m);
    self->queues.erase(client);
}
