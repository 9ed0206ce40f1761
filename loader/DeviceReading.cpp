// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceReading.h"

#include "DfuProtocol.h"
#include "UsbIdentity.h"
#include "dfuengine.h"

#include <libusb.h>

namespace
{
namespace usb = q480::usb;
namespace dfu = q480::dfu;

// Finds a connected unit by walking libusb's device list in a context of its own. Each device
// passes an identity filter, then has its version and DFU interface gathered into a record, and
// kpx_classify_device decides from that record whether it counts and in which mode it is. A later
// match overwrites an earlier one, and with no match the outcome keeps its default, none.
bool acceptedIdentity(int vendor, int product)
{
    // Vendor and product are tested independently, so either vendor id goes with any of the three
    // product ids.
    return (vendor == usb::chipVendorId || vendor == usb::vendorId)
           && (product == usb::chipProductId || product == usb::runtimeProductId || product == usb::dfuProductId);
}
} // namespace

kpx_device_reading kpx_read_connected_device()
{
    kpx_device_reading reading;
    libusb_context* context = nullptr;
    // A failed init leaves no context to release, hence the early return.
    if (const int r = libusb_init(&context); r < 0)
    {
        reading.outcome = kpx_device_reading::usbFailed;
        reading.problem = libusb_strerror(libusb_error(r));
        return reading;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    // No return here: a negative count skips the loop and the cleanup below still runs.
    if (count < 0)
    {
        reading.outcome = kpx_device_reading::usbFailed;
        reading.problem = libusb_strerror(libusb_error(count));
    }
    for (ssize_t i = 0; i < count; ++i)
    {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) != 0 || !acceptedIdentity(desc.idVendor, desc.idProduct))
            continue;
        kpx_dfu_usb_device record {};
        record.vendorId = desc.idVendor;
        record.productId = desc.idProduct;
        // High byte major, low byte minor, both signed: 0x0115 gives 1 and 21, while a byte of
        // 0xFF gives -1.
        record.versionMajor = static_cast<int8_t>(desc.bcdDevice >> 8);
        record.versionMinor = static_cast<int8_t>(desc.bcdDevice & 0xFF);
        record.dfuInterface = -1; // none found: not DFU mode by the index rule
        libusb_config_descriptor* config = nullptr;
        // Without a readable active configuration the device is still classified, with
        // dfuInterface left at -1.
        if (libusb_get_active_config_descriptor(list[i], &config) == 0 && config != nullptr)
        {
            for (int n = 0; n < config->bNumInterfaces; ++n)
            {
                const libusb_interface& itf = config->interface[n];
                if (itf.num_altsetting > 0 && itf.altsetting[0].bInterfaceClass == dfu::interfaceClass
                    && itf.altsetting[0].bInterfaceSubClass == dfu::interfaceSubClass)
                {
                    // The position in the interface array is stored, not bInterfaceNumber; the
                    // first match wins.
                    record.dfuInterface = n;
                    break;
                }
            }
            libusb_free_config_descriptor(config);
        }
        const auto c = kpx_classify_device(record);
        if (!c.present)
            continue;
        reading.outcome = kpx_device_reading::found;
        reading.inDfuMode = c.inDfuMode;
        reading.major = record.versionMajor;
        reading.minor = record.versionMinor;
    }
    // The 1 also drops the list's device references, which has to happen before the context goes.
    if (list != nullptr)
        libusb_free_device_list(list, 1);
    libusb_exit(context);
    return reading;
}
