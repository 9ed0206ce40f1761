// SPDX-License-Identifier: GPL-3.0-or-later
// One udev monitor shared by the Linux backends on the message thread. Its
// socket is watched by JUCE's Linux event loop; each event is handed to every
// subscriber before the next one is read.
#include "platform/linux/UdevEvents_linux.h"

#include <juce_events/juce_events.h>
#include <libudev.h>

#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <vector>

namespace q480::platform::udevevents
{
namespace
{
struct Entry
{
    Handler handler;
    bool active = true;
};

// Message thread only.
class Hub
{
public:
    static Hub& instance()
    {
        static Hub hub;
        return hub;
    }

    std::shared_ptr<Entry> add(Handler handler)
    {
        if (monitor == nullptr && !open())
            return nullptr;
        auto e = std::make_shared<Entry>();
        e->handler = std::move(handler);
        entries.push_back(e);
        return e;
    }

    void remove(const std::shared_ptr<Entry>& e)
    {
        e->active = false;
        entries.erase(std::remove(entries.begin(), entries.end(), e), entries.end());
        if (entries.empty())
            close();
    }

private:
    udev* ctx = nullptr;
    udev_monitor* monitor = nullptr;
    int fd = -1;
    std::vector<std::shared_ptr<Entry>> entries;

    bool open()
    {
        if (ctx == nullptr)
            ctx = udev_new();
        if (ctx == nullptr)
            return false;
        monitor = openMonitor(ctx, { "usb", "hidraw", "sound" });
        if (monitor == nullptr)
            return false;
        fd = udev_monitor_get_fd(monitor);
        juce::LinuxEventLoop::registerFdCallback(fd, [](int) { instance().drain(); });
        return true;
    }

    void close()
    {
        if (fd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback(fd);
        if (!dispatching)
        {
            for (auto* dev : pending)
                udev_device_unref(dev);
            pending.clear();
        }
        fd = -1;
        if (monitor != nullptr)
            udev_monitor_unref(monitor);
        monitor = nullptr;
    }

    // A handler may block or run a nested message loop. Events read
    // meanwhile wait in `pending` (so the socket does not stay readable) and
    // are handed out after the one in progress, so that every subscriber sees
    // every event in the kernel's order.
    void drain()
    {
        while (monitor != nullptr)
        {
            auto* dev = udev_monitor_receive_device(monitor);
            if (dev == nullptr)
                break;
            pending.push_back(dev);
        }
        if (dispatching)
            return;
        dispatching = true;
        while (!pending.empty())
        {
            auto* dev = pending.front();
            pending.pop_front();
            const char* action = udev_device_get_action(dev);
            const auto receivers = entries; // handlers may subscribe or unsubscribe
            for (const auto& e : receivers)
                if (e->active)
                    e->handler(dev, action != nullptr ? action : "");
            udev_device_unref(dev);
        }
        dispatching = false;
    }

    std::deque<udev_device*> pending;
    bool dispatching = false;
};

class HubSubscription final : public Subscription
{
public:
    explicit HubSubscription(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
    ~HubSubscription() override { Hub::instance().remove(entry); }

private:
    std::shared_ptr<Entry> entry;
};
} // namespace

std::unique_ptr<Subscription> subscribe(Handler handler)
{
    auto e = Hub::instance().add(std::move(handler));
    if (e == nullptr)
        return nullptr;
    return std::make_unique<HubSubscription>(std::move(e));
}

udev_monitor* openMonitor(udev* context, std::initializer_list<const char*> subsystems)
{
    if (context == nullptr)
        return nullptr;
    auto* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor == nullptr)
        return nullptr;
    bool ok = true;
    for (const char* subsystem : subsystems)
        ok = ok && udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, nullptr) >= 0;
    if (!ok || udev_monitor_enable_receiving(monitor) < 0)
    {
        udev_monitor_unref(monitor);
        return nullptr;
    }
    const int fd = udev_monitor_get_fd(monitor);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return monitor;
}

} // namespace q480::platform::udevevents
