// SPDX-License-Identifier: GPL-3.0-or-later
// USB device notices from udev: events of devtype "usb_device" from the
// process's one udev monitor on the message thread (UdevEvents_linux.h), so
// they keep their order with the hidraw notices. sysfs attributes are gone by
// the time a removal arrives, so the names seen at plug time are remembered
// by sysfs path; the instance that went is taken from the removal itself.
#include "platform/linux/UdevEvents_linux.h"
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

// "<sysfs path>#<devnum>": the kernel numbers each plugging anew on its bus.
juce::String instanceOf(udev_device* dev)
{
    auto number = juce::String::fromUTF8(udev_device_get_property_value(dev, "DEVNUM"));
    if (number.isEmpty())
        number = attribute(dev, "devnum");
    return juce::String::fromUTF8(udev_device_get_syspath(dev)) + "#" + juce::String(number.getIntValue());
}

UsbDeviceInfo describe(udev_device* dev)
{
    UsbDeviceInfo d;
    d.vendorName = attribute(dev, "manufacturer");
    d.productName = attribute(dev, "product");
    d.vendorId = attribute(dev, "idVendor").getHexValue32();
    d.productId = attribute(dev, "idProduct").getHexValue32();
    d.location = juce::String::fromUTF8(udev_device_get_syspath(dev));
    d.instance = instanceOf(dev);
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
    d.instance = instanceOf(dev);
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
        subscription.reset();
        if (ctx != nullptr)
            udev_unref(ctx);
    }

    bool start(Handler onPlugged, Handler onRemoved) override
    {
        if (ctx == nullptr || subscription != nullptr)
            return false;
        plugged = std::move(onPlugged);
        removed = std::move(onRemoved);

        subscription = udevevents::subscribe([this](udev_device* dev, const char* action) { handle(dev, action); });
        if (subscription == nullptr)
            return false;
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
    std::unique_ptr<udevevents::Subscription> subscription;
    Handler plugged, removed;
    std::map<juce::String, UsbDeviceInfo> known; // by sysfs path; message thread only

    void handle(udev_device* dev, const char* actionText)
    {
        if (!isUsbDevice(dev))
            return;
        const juce::String action(actionText);
        // A plug is announced when the kernel has bound the device, that is
        // once its interfaces (sound card, HID) have been probed, as the
        // notice means on other systems: at "add" they do not exist yet, and
        // the arrival's search for the sound card would wait out its retry
        // pause.
        if (action == "add" || action == "bind")
        {
            auto d = describe(dev);
            known[d.location] = d;
            if (action == "bind" && plugged)
                plugged(d);
        }
        else if (action == "remove")
        {
            const auto path = juce::String::fromUTF8(udev_device_get_syspath(dev));
            auto it = known.find(path);
            auto d = describeRemoved(dev);
            if (it != known.end())
            {
                // The names as plugged; the instance as removed, since a
                // later listing may already have remembered the device that
                // came back at this place (then that one stays known).
                const bool numbered = udev_device_get_property_value(dev, "DEVNUM") != nullptr;
                const auto instance = numbered ? d.instance : it->second.instance;
                d = UsbDeviceInfo { it->second.vendorName, it->second.productName, it->second.vendorId,
                                    it->second.productId, d.location, instance };
                if (instance == it->second.instance)
                    known.erase(it);
            }
            if (removed)
                removed(d);
        }
    }
};
} // namespace

std::unique_ptr<UsbNotices> createUsbNotices()
{
    return std::make_unique<LinuxUsbNotices>();
}

} // namespace q480::platform
