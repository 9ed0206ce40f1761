// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual USB bus: devices are plugged and unplugged by a test script; notices
// reach every started UsbNotices on the message thread, as the real ones do.
#include "platform/virtual/UsbNotices_virtual.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <mutex>

namespace q480::platform
{
namespace
{
// Keeps the plugged devices in one shared Bus and turns a scripted plug or unplug into a notice
// for the started watchers. The bus lock covers the lists and counters, while handlers run later
// from the message loop without it. A handler may therefore call presentDevices or plug another
// device without deadlocking on the non-recursive mutex.
class VirtualUsbNotices;

struct Bus
{
    std::mutex lock;
    std::vector<UsbDeviceInfo> devices;
    std::vector<VirtualUsbNotices*> watchers;
    int nextLocation = 1;
    int plugCount = 0;

    static Bus& get()
    {
        static Bus bus;
        return bus;
    }
};

class VirtualUsbNotices final : public UsbNotices
{
public:
    ~VirtualUsbNotices() override
    {
        *alive = false;
        // plug and unplug post while holding this lock, so once the entry is erased under it they
        // can no longer reach this object.
        std::lock_guard<std::mutex> g(Bus::get().lock);
        auto& w = Bus::get().watchers;
        w.erase(std::remove(w.begin(), w.end(), this), w.end());
    }

    // Devices already on the bus are not announced; presentDevices gives those. One plugged
    // between start and that call turns up both in the list and as a notice.
    bool start(Handler onPlugged, Handler onRemoved) override
    {
        plugged = std::move(onPlugged);
        removed = std::move(onRemoved);
        std::lock_guard<std::mutex> g(Bus::get().lock);
        Bus::get().watchers.push_back(this);
        return true;
    }

    std::vector<UsbDeviceInfo> presentDevices() override
    {
        std::lock_guard<std::mutex> g(Bus::get().lock);
        return Bus::get().devices;
    }

    // Called with the bus locked.
    void post(const UsbDeviceInfo& device, bool isPlug)
    {
        juce::MessageManager::callAsync([this, token = alive, device, isPlug] {
            if (!*token)
                return;
            auto& h = isPlug ? plugged : removed;
            if (h)
                h(device);
        });
    }

private:
    // Only read and written on the message thread.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    Handler plugged, removed;
};
} // namespace

std::unique_ptr<UsbNotices> createUsbNotices()
{
    return std::make_unique<VirtualUsbNotices>();
}

juce::String VirtualUsb::plug(UsbDeviceInfo device)
{
    auto& bus = Bus::get();
    std::lock_guard<std::mutex> g(bus.lock);
    if (device.location.isEmpty())
        device.location = "virtual-usb/" + juce::String(bus.nextLocation++);
    // With both fields empty, the first device gets virtual-usb/1 and virtual-usb/1#1; plugged
    // again at that location with an empty instance, it becomes virtual-usb/1#2.
    if (device.instance.isEmpty())
        device.instance = device.location + "#" + juce::String(++bus.plugCount);
    bus.devices.push_back(device);
    for (auto* w : bus.watchers)
        w->post(device, true);
    return device.location;
}

void VirtualUsb::unplug(const juce::String& location)
{
    auto& bus = Bus::get();
    std::lock_guard<std::mutex> g(bus.lock);
    auto it = std::find_if(bus.devices.begin(), bus.devices.end(),
                           [&](const UsbDeviceInfo& d) { return d.location == location; });
    if (it == bus.devices.end())
        return;
    // Copied before the erase, which destroys the element while the notices still need its data.
    auto device = *it;
    bus.devices.erase(it);
    for (auto* w : bus.watchers)
        w->post(device, false);
}

void VirtualUsb::reset()
{
    auto& bus = Bus::get();
    std::lock_guard<std::mutex> g(bus.lock);
    // Watchers and counters stay, so locations generated later do not repeat earlier ones.
    bus.devices.clear();
}

} // namespace q480::platform
