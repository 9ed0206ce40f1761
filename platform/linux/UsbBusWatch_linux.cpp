// SPDX-License-Identifier: GPL-3.0-or-later
// The USB bus watch on Linux: the waiting thread polls a udev monitor of its
// own (subsystem "usb", every device type and action) and an eventfd that
// wake() writes. The monitor is not the message thread's shared one
// (UdevEvents_linux.h): its notices are only a reason to look at the bus
// again, so their order against other notices does not matter.
#include "platform/UsbBusWatch.h"
#include "platform/linux/UdevEvents_linux.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace q480::platform
{
namespace
{
class LinuxUsbBusWatch final : public UsbBusWatch
{
public:
    LinuxUsbBusWatch() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~LinuxUsbBusWatch() override
    {
        close();
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    bool open() override
    {
        if (monitor != nullptr)
            return true;
        if (wakeFd < 0)
            return false; // no wake: the caller waits its own way
        if (ctx == nullptr)
            ctx = udev_new();
        if (ctx == nullptr)
            return false;
        monitor = udevevents::openMonitor(ctx, { "usb" }); // the wait drains it
        return monitor != nullptr;
    }

    void close() override
    {
        if (monitor != nullptr)
            udev_monitor_unref(monitor);
        monitor = nullptr;
        if (ctx != nullptr)
            udev_unref(ctx);
        ctx = nullptr;
    }

    bool isOpen() const override { return monitor != nullptr; }

    Woken wait(int timeoutMs) override
    {
        pollfd fds[2] = { { wakeFd, POLLIN, 0 }, { monitor != nullptr ? udev_monitor_get_fd(monitor) : -1, POLLIN, 0 } };
        if (::poll(fds, 2, timeoutMs < 0 ? 0 : timeoutMs) < 0)
            return Woken::timedOut; // EINTR: the caller's loop looks at the bus and waits again
        bool asked = false;
        if (fds[0].revents & POLLIN)
        {
            uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
            asked = true;
        }
        bool changed = false;
        if (fds[1].revents & POLLIN)
        {
            // Only that something changed counts: the caller looks at the bus.
            // A notice that cannot be read (the socket's buffer ran over:
            // ENOBUFS) still means that the bus changed.
            while (auto* dev = udev_monitor_receive_device(monitor))
                udev_device_unref(dev);
            changed = true;
        }
        if (changed)
            return Woken::busChanged;
        return asked ? Woken::asked : Woken::timedOut;
    }

    void wake() override
    {
        if (wakeFd >= 0)
        {
            const uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
        }
    }

private:
    const int wakeFd;
    udev* ctx = nullptr;
    udev_monitor* monitor = nullptr;
};
} // namespace

std::unique_ptr<UsbBusWatch> createUsbBusWatch()
{
    return std::make_unique<LinuxUsbBusWatch>();
}

} // namespace q480::platform
