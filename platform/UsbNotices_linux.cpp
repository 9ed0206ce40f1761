// USB device notices from udev: a monitor on subsystem "usb", devtype
// "usb_device", whose socket is watched by JUCE's Linux event loop so that the
// handlers run on the message thread. sysfs attributes are gone by the time a
// removal arrives, so the names seen at plug time are remembered by sysfs path.
#include "platform/UsbNotices.h"

#include <juce_events/juce_events.h>
#include <libudev.h>

#include <map>

namespace q480::platform
{
namespace
{
juce::String attribute(udev_device* dev, const char* name)
{
    return juce::String::fromUTF8(udev_device_get_sysattr_value(dev, name)).trim();
}

UsbDeviceInfo describe(udev_device* dev)
{
    UsbDeviceInfo d;
    d.vendorName = attribute(dev, "manufacturer");
    d.productName = attribute(dev, "product");
    d.vendorId = attribute(dev, "idVendor").getHexValue32();
    d.productId = attribute(dev, "idProduct").getHexValue32();
    d.location = juce::String::fromUTF8(udev_device_get_syspath(dev));
    return d;
}

// For a removal of a device never seen plugged: the ids from the uevent's
// PRODUCT=vvvv/pppp/bcd, no names.
UsbDeviceInfo describeRemoved(udev_device* dev)
{
    UsbDeviceInfo d;
    auto product = juce::StringArray::fromTokens(juce::String::fromUTF8(udev_device_get_property_value(dev, "PRODUCT")), "/", "");
    if (product.size() >= 2)
    {
        d.vendorId = product[0].getHexValue32();
        d.productId = product[1].getHexValue32();
    }
    d.location = juce::String::fromUTF8(udev_device_get_syspath(dev));
    return d;
}

bool isUsbDevice(udev_device* dev)
{
    auto* type = udev_device_get_devtype(dev);
    return type != nullptr && juce::String(type) == "usb_device";
}

class LinuxUsbNotices final : public UsbNotices
{
public:
    LinuxUsbNotices() : ctx(udev_new()) {}

    ~LinuxUsbNotices() override
    {
        *alive = false;
        if (monitorFd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback(monitorFd);
        if (monitor != nullptr)
            udev_monitor_unref(monitor);
        if (ctx != nullptr)
            udev_unref(ctx);
    }

    bool start(Handler onPlugged, Handler onRemoved) override
    {
        if (ctx == nullptr || monitor != nullptr)
            return false;
        plugged = std::move(onPlugged);
        removed = std::move(onRemoved);

        monitor = udev_monitor_new_from_netlink(ctx, "udev");
        if (monitor == nullptr)
            return false;
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0
            || udev_monitor_enable_receiving(monitor) < 0)
        {
            udev_monitor_unref(monitor);
            monitor = nullptr;
            return false;
        }
        monitorFd = udev_monitor_get_fd(monitor);
        juce::LinuxEventLoop::registerFdCallback(monitorFd, [this, token = alive](int) {
            if (*token)
                drainMonitor();
        });
        presentDevices(); // remember the names of the devices already there
        return true;
    }

    std::vector<UsbDeviceInfo> presentDevices() override
    {
        std::vector<UsbDeviceInfo> out;
        if (ctx == nullptr)
            return out;
        auto* e = udev_enumerate_new(ctx);
        udev_enumerate_add_match_subsystem(e, "usb");
        udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device");
        udev_enumerate_scan_devices(e);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
        {
            if (auto* dev = udev_device_new_from_syspath(ctx, udev_list_entry_get_name(entry)))
            {
                if (isUsbDevice(dev))
                {
                    auto d = describe(dev);
                    known[d.location] = d;
                    out.push_back(d);
                }
                udev_device_unref(dev);
            }
        }
        udev_enumerate_unref(e);
        return out;
    }

private:
    udev* ctx = nullptr;
    udev_monitor* monitor = nullptr;
    int monitorFd = -1;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    Handler plugged, removed;
    std::map<juce::String, UsbDeviceInfo> known; // by sysfs path; message thread only

    void drainMonitor()
    {
        // The socket is non-blocking: take every queued event.
        const auto token = alive;
        while (auto* dev = udev_monitor_receive_device(monitor))
        {
            const juce::String action(udev_device_get_action(dev));
            if (isUsbDevice(dev))
            {
                if (action == "add")
                {
                    auto d = describe(dev);
                    known[d.location] = d;
                    if (plugged)
                        plugged(d);
                }
                else if (action == "remove")
                {
                    const auto path = juce::String::fromUTF8(udev_device_get_syspath(dev));
                    auto it = known.find(path);
                    auto d = it != known.end() ? it->second : describeRemoved(dev);
                    if (it != known.end())
                        known.erase(it);
                    if (removed)
                        removed(d);
                }
            }
            udev_device_unref(dev);
            if (!*token)
                return; // a handler destroyed us
        }
    }
};
} // namespace

std::unique_ptr<UsbNotices> createUsbNotices()
{
    return std::make_unique<LinuxUsbNotices>();
}

} // namespace q480::platform
