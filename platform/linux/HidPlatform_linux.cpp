// SPDX-License-Identifier: GPL-3.0-or-later
// `linux` HID backend: hidraw devices found and watched through libudev, read
// and written through /dev/hidrawN, on the loops of HidRunLoop_linux.h.
//
// Descriptor safety: a device's fd is read, written and closed only under the
// device's own lock, and the loop finds sources by id, never by number, so a
// close from another thread never leaves a read on a reused descriptor.
#include "platform/HidPlatform.h"
#include "platform/linux/HidReportDescriptor.h"
#include "platform/linux/HidRunLoop_linux.h"
#include "platform/linux/UdevEvents_linux.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace q480::platform
{

namespace
{

std::string str(const char* s)
{
    return s != nullptr ? std::string(s) : std::string();
}

struct HidrawInfo
{
    std::string syspath, devnode;
    std::optional<int32_t> vendorId, productId, usagePage, usage;
    std::optional<std::string> product, usbInstance;
};

// Reads what the manager matches on and the device properties from the
// hidraw device's parents: `hid` (HID_ID, HID_NAME, report_descriptor) and
// the USB device (its product string, which HID_NAME prefixes with the maker).
HidrawInfo describe(udev_device* hidraw)
{
    HidrawInfo info;
    info.syspath = str(udev_device_get_syspath(hidraw));
    info.devnode = str(udev_device_get_devnode(hidraw));
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (hid == nullptr)
        return info;
    unsigned bus = 0, vendor = 0, product = 0;
    if (const char* id = udev_device_get_property_value(hid, "HID_ID"))
        if (std::sscanf(id, "%x:%x:%x", &bus, &vendor, &product) == 3)
        {
            info.vendorId = int32_t(vendor & 0xFFFF);
            info.productId = int32_t(product & 0xFFFF);
        }
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device"))
    {
        if (const char* p = udev_device_get_sysattr_value(usb, "product"))
            info.product = str(p);
        // As the USB notices name the instance: "<sysfs path>#<devnum>".
        const char* number = udev_device_get_property_value(usb, "DEVNUM");
        if (number == nullptr)
            number = udev_device_get_sysattr_value(usb, "devnum");
        if (number != nullptr)
            info.usbInstance = str(udev_device_get_syspath(usb)) + "#" + std::to_string(std::atoi(number));
    }
    if (!info.product)
        if (const char* name = udev_device_get_property_value(hid, "HID_NAME"))
            info.product = str(name);

    const std::string path = str(udev_device_get_syspath(hid)) + "/report_descriptor";
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        uint8_t buf[4096];
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        HidPrimaryUsage u;
        if (findHidPrimaryUsage(buf, n, u))
        {
            info.usagePage = u.usagePage;
            info.usage = u.usage;
        }
    }
    return info;
}

class HidrawDevice : public HidDevice, public std::enable_shared_from_this<HidrawDevice>
{
public:
    explicit HidrawDevice(HidrawInfo i) : info(std::move(i)) {}
    ~HidrawDevice() override { close(); }

    const std::string& syspath() const { return info.syspath; }

    std::optional<int32_t> numberProperty(std::string_view key) const override
    {
        if (key == HidKey::vendorId) return info.vendorId;
        if (key == HidKey::productId) return info.productId;
        if (key == HidKey::primaryUsagePage) return info.usagePage;
        if (key == HidKey::primaryUsage) return info.usage;
        return std::nullopt;
    }

    std::optional<std::string> textProperty(std::string_view key) const override
    {
        if (key == HidKey::product) return info.product;
        if (key == HidKey::usbInstance) return info.usbInstance;
        return std::nullopt;
    }

    int open() override
    {
        std::lock_guard<std::mutex> g(m);
        if (fd >= 0) return EBUSY;
        if (info.devnode.empty()) return ENODEV;
        fd = ::open(info.devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? 0 : errno;
    }

    int close() override
    {
        std::shared_ptr<LinuxLoopBase> oldLoop;
        uint64_t oldSource;
        {
            std::lock_guard<std::mutex> g(m);
            if (fd < 0) return EBADF;
            oldLoop = std::move(loop);
            oldSource = sourceId;
            sourceId = 0;
            if (oldLoop && oldSource != 0) oldLoop->removeSource(oldSource);
            ::close(fd);
            fd = -1;
            callback = nullptr;
        }
        if (oldLoop) oldLoop->stop();
        return 0;
    }

    void scheduleInputReports(std::shared_ptr<HidRunLoop> l, InputReportCallback cb) override
    {
        std::lock_guard<std::mutex> g(m);
        auto ll = asLinux(l);
        if (fd < 0 || !ll) return;
        if (loop && sourceId != 0) loop->removeSource(sourceId);
        loop = ll;
        callback = std::move(cb);
        sourceId = loop->addSource(fd, [w = weak_from_this()](short revents) {
            if (auto self = w.lock()) self->onReadable(revents);
        });
    }

    int setOutputReport(uint8_t reportId, const uint8_t* data, size_t length) override
    {
        // hidraw takes the report number first; for a device without numbered
        // reports it is 0 and the kernel sends only the data.
        std::vector<uint8_t> buf(length + 1);
        buf[0] = reportId;
        if (length > 0) std::memcpy(buf.data() + 1, data, length);
        std::lock_guard<std::mutex> g(m);
        if (fd < 0) return EBADF;
        const ssize_t n = ::write(fd, buf.data(), buf.size());
        return n < 0 ? errno : 0;
    }

private:
    void onReadable(short revents)
    {
        std::vector<std::vector<uint8_t>> reports;
        bool failed = false;
        InputReportCallback cb;
        {
            std::lock_guard<std::mutex> g(m);
            if (fd < 0) return;
            for (;;)
            {
                uint8_t buf[4096];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0)
                {
                    // One report per readiness: poll() tells again while more
                    // are queued. Reading on until EAGAIN cost a second read
                    // per report, which under umockdev is a round trip to the
                    // device model (two context switches).
                    reports.emplace_back(buf, buf + n);
                    break;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN)
                    failed = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && reports.empty();
                else
                    failed = true; // device gone (ENODEV, EIO) or end of file
                break;
            }
            if (failed && loop && sourceId != 0)
            {
                // Stop polling a dead descriptor; the removal notice follows.
                loop->removeSource(sourceId);
                sourceId = 0;
            }
            cb = callback;
        }
        if (!cb) return;
        for (const auto& r : reports)
            cb(true, *this, r.data(), r.size());
        if (failed)
            cb(false, *this, nullptr, 0);
    }

    const HidrawInfo info;
    std::mutex m;
    int fd = -1;
    std::shared_ptr<LinuxLoopBase> loop;
    uint64_t sourceId = 0;
    InputReportCallback callback;
};

bool matches(const HidMatching& rule, const HidrawInfo& i)
{
    auto same = [](int32_t want, const std::optional<int32_t>& have) { return want <= 0 || (have && *have == want); };
    return same(rule.vendorId, i.vendorId) && same(rule.productId, i.productId)
           && same(rule.usagePage, i.usagePage) && same(rule.usage, i.usage);
}

// State shared between the manager object and its loop callbacks.
struct ManagerCore : std::enable_shared_from_this<ManagerCore>
{
    std::mutex m;
    bool alive = true;
    udev* ctx = nullptr;
    udev_monitor* monitor = nullptr;
    HidMatching rule;
    HidManager::DeviceCallback arrived, removed;
    std::shared_ptr<LinuxLoopBase> loop;
    uint64_t sourceId = 0;
    std::map<std::string, std::shared_ptr<HidrawDevice>> announced; // by syspath

    ~ManagerCore()
    {
        if (monitor) udev_monitor_unref(monitor);
        if (ctx) udev_unref(ctx);
    }

    // Loop thread. Announces a device unless it is already known.
    void announce(HidrawInfo info)
    {
        std::shared_ptr<HidrawDevice> device;
        HidManager::DeviceCallback cb;
        {
            std::lock_guard<std::mutex> g(m);
            if (!alive || !matches(rule, info) || announced.count(info.syspath) != 0) return;
            device = std::make_shared<HidrawDevice>(std::move(info));
            announced[device->syspath()] = device;
            cb = arrived;
        }
        if (cb) cb(device);
    }

    // Loop thread. One event, handled before the next one is read: a batch
    // taken from the socket after a busy spell may hold the removal of a
    // device and the arrival of its successor at the same path, in that order.
    void onEvent(udev_device* d, const std::string& action)
    {
        if (action == "add")
        {
            announce(describe(d));
            return;
        }
        if (action != "remove") return;
        std::shared_ptr<HidrawDevice> gone;
        HidManager::DeviceCallback cb;
        {
            std::lock_guard<std::mutex> g(m);
            if (!alive) return;
            auto it = announced.find(str(udev_device_get_syspath(d)));
            if (it == announced.end()) return;
            gone = it->second;
            announced.erase(it);
            cb = removed;
        }
        if (cb) cb(gone);
    }

    // Own monitor (loops other than the message thread's).
    void onMonitorReadable()
    {
        for (;;)
        {
            udev_device* d;
            {
                std::lock_guard<std::mutex> g(m);
                if (!alive || monitor == nullptr) return;
                d = udev_monitor_receive_device(monitor);
            }
            if (d == nullptr) return;
            onEvent(d, str(udev_device_get_action(d)));
            udev_device_unref(d);
        }
    }
};

class LinuxManager : public HidManager
{
public:
    explicit LinuxManager(udev* ctx) : core(std::make_shared<ManagerCore>()) { core->ctx = ctx; }

    ~LinuxManager() override
    {
        std::lock_guard<std::mutex> g(core->m);
        core->alive = false;
        core->arrived = nullptr;
        core->removed = nullptr;
        core->announced.clear();
        if (core->loop && core->sourceId != 0) core->loop->removeSource(core->sourceId);
        core->sourceId = 0;
        subscription.reset();
    }

    void setMatching(const HidMatching* r) override
    {
        std::lock_guard<std::mutex> g(core->m);
        core->rule = r != nullptr ? *r : HidMatching {};
    }

    void setCallbacks(DeviceCallback a, DeviceCallback r) override
    {
        std::lock_guard<std::mutex> g(core->m);
        core->arrived = std::move(a);
        core->removed = std::move(r);
    }

    bool start(std::shared_ptr<HidRunLoop> l) override
    {
        auto ll = asLinux(l);
        if (!ll) return false;
        std::vector<HidrawInfo> present;
        {
            std::lock_guard<std::mutex> g(core->m);
            if (core->monitor || subscription) return false; // started already
            if (isMessageThreadLoop(*ll))
            {
                // On the message thread the process's one monitor keeps these
                // notices in order with the USB notices.
                subscription = udevevents::subscribe(
                    [w = std::weak_ptr<ManagerCore>(core)](udev_device* d, const char* action) {
                        if (std::string_view(udev_device_get_subsystem(d) ? udev_device_get_subsystem(d) : "") != "hidraw")
                            return;
                        if (auto c = w.lock()) c->onEvent(d, action);
                    });
                if (!subscription) return false;
            }
            else
            {
                core->monitor = udev_monitor_new_from_netlink(core->ctx, "udev");
                if (core->monitor == nullptr
                    || udev_monitor_filter_add_match_subsystem_devtype(core->monitor, "hidraw", nullptr) < 0
                    || udev_monitor_enable_receiving(core->monitor) < 0)
                    return false;
                const int fd = udev_monitor_get_fd(core->monitor);
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                core->sourceId = ll->addSource(fd, [w = std::weak_ptr<ManagerCore>(core)](short) {
                    if (auto c = w.lock()) c->onMonitorReadable();
                });
            }
            core->loop = ll;

            if (udev_enumerate* e = udev_enumerate_new(core->ctx))
            {
                udev_enumerate_add_match_subsystem(e, "hidraw");
                udev_enumerate_scan_devices(e);
                udev_list_entry* entry;
                udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
                {
                    if (udev_device* d = udev_device_new_from_syspath(core->ctx, udev_list_entry_get_name(entry)))
                    {
                        present.push_back(describe(d));
                        udev_device_unref(d);
                    }
                }
                udev_enumerate_unref(e);
            }
        }
        // Devices already present are announced when the loop next runs.
        for (auto& info : present)
            ll->post([w = std::weak_ptr<ManagerCore>(core), info] {
                if (auto c = w.lock()) c->announce(info);
            });
        return true;
    }

private:
    std::shared_ptr<ManagerCore> core;
    std::unique_ptr<udevevents::Subscription> subscription; // message thread only
};

}

std::unique_ptr<HidManager> HidManager::create()
{
    udev* ctx = udev_new();
    if (ctx == nullptr) return nullptr;
    return std::make_unique<LinuxManager>(ctx);
}

} // namespace q480::platform
