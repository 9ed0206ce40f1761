// SPDX-License-Identifier: GPL-3.0-or-later
// The inhibitor lock of systemd-logind: Inhibit("sleep:shutdown:idle", who,
// why, "block") on the system bus returns a file descriptor, and the lock
// holds until that descriptor is closed (also when the program ends). The bus
// connection is only needed for the call.
#include "platform/SleepInhibitor.h"

#include "platform/linux/BusOnMessageLoop_linux.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace q480::platform
{
namespace
{
class LinuxSleepInhibitor final : public SleepInhibitor
{
public:
    ~LinuxSleepInhibitor() override { release(); }

    bool acquire(const std::string& who, const std::string& why, std::string& whyNot) override
    {
        if (lockFd >= 0)
            return true;
        sd_bus* bus = nullptr;
        if (const int r = sd_bus_open_system(&bus); r < 0)
        {
            whyNot = "no system bus (" + std::string(strerror(-r)) + ")";
            return false;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        int fd = -1;
        // Within the bound, not sd-bus's 25 s: a stopped logind or bus daemon
        // must not hold the caller (the loader's message thread).
        int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager", "Inhibit");
        if (r >= 0)
            r = sd_bus_message_append(call, "ssss", "sleep:shutdown:idle", who.c_str(), why.c_str(), "block");
        if (r >= 0)
            r = linux_bus::callWithin(bus, call, linux_bus::busWaitBound, &error, &reply);
        sd_bus_message_unref(call);
        if (r == -ETIMEDOUT)
            whyNot = "logind did not answer within " + std::to_string(linux_bus::busWaitBound.count()) + " ms";
        else if (r < 0)
            whyNot = error.message != nullptr ? error.message : strerror(-r);
        else if (sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0)
            whyNot = "logind gave no lock";
        else if ((lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) // the message owns fd
            whyNot = strerror(errno);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        sd_bus_close_unref(bus); // nothing is left to send
        return lockFd >= 0;
    }

    void release() override
    {
        if (lockFd >= 0)
            ::close(lockFd);
        lockFd = -1;
    }

    bool held() const override { return lockFd >= 0; }

private:
    int lockFd = -1;
};
} // namespace

std::unique_ptr<SleepInhibitor> createSleepInhibitor()
{
    return std::make_unique<LinuxSleepInhibitor>();
}

} // namespace q480::platform
