// SPDX-License-Identifier: GPL-3.0-or-later
// The session bus service org.freedesktop.Notifications, version 1.2 calls:
// Notify(app_name s, replaces_id u, app_icon s, summary s, body s,
// actions as, hints a{sv}, expire_timeout i) -> id u; CloseNotification(id u).
// A connection is opened for each call and closed after it: notices are rare,
// and a session bus that went away meanwhile costs nothing.
#include "platform/DesktopNotifications.h"

#include "platform/linux/BusOnMessageLoop_linux.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace q480::platform
{
namespace
{
constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";

class LinuxDesktopNotifications final : public DesktopNotifications
{
public:
    LinuxDesktopNotifications(std::string app, std::string entry) : appName(std::move(app)), desktopEntry(std::move(entry)) {}

    bool show(const DesktopNotification& n, std::string& whyNot) override
    {
        sd_bus* bus = nullptr;
        if (const int r = sd_bus_open_user(&bus); r < 0)
        {
            whyNot = "no session bus (" + std::string(strerror(-r)) + ")";
            return false;
        }
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_message_new_method_call(bus, &call, service, path, interface, "Notify");
        if (r >= 0)
            r = sd_bus_message_append(call, "susss", appName.c_str(), shownId, "", n.summary.c_str(), n.body.c_str());
        if (r >= 0)
            r = sd_bus_message_append(call, "as", 0);
        // Hints: the urgency (a byte) and the desktop entry, whose icon is shown.
        if (r >= 0)
            r = sd_bus_message_append(call, "a{sv}", 2, "urgency", "y", uint8_t(n.urgency), "desktop-entry", "s",
                                      desktopEntry.c_str());
        if (r >= 0)
            r = sd_bus_message_append(call, "i", -1); // the service's own time-out
        if (r >= 0)
            r = linux_bus::callWithin(bus, call, linux_bus::busWaitBound, &error, &reply);
        uint32_t id = 0;
        if (r == -ETIMEDOUT)
            whyNot = "the notification service did not answer within " + std::to_string(linux_bus::busWaitBound.count()) + " ms";
        else if (r < 0)
            whyNot = error.message != nullptr ? error.message : strerror(-r);
        else if (sd_bus_message_read(reply, "u", &id) < 0)
            whyNot = "the notification service gave no id";
        else
            shownId = id;
        sd_bus_message_unref(call);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        sd_bus_close_unref(bus);
        return whyNot.empty() && r >= 0;
    }

    void withdraw() override
    {
        if (shownId == 0)
            return;
        const uint32_t id = shownId;
        shownId = 0;
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0)
            return;
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_message_new_method_call(bus, &call, service, path, interface, "CloseNotification") >= 0
            && sd_bus_message_append(call, "u", id) >= 0)
            linux_bus::callWithin(bus, call, linux_bus::busWaitBound, &error, &reply);
        sd_bus_message_unref(call);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        sd_bus_close_unref(bus);
    }

private:
    std::string appName, desktopEntry;
    uint32_t shownId = 0; // the service's id of what is shown; 0 when nothing is
};
} // namespace

std::unique_ptr<DesktopNotifications> createDesktopNotifications(const std::string& appName, const std::string& desktopEntry)
{
    return std::make_unique<LinuxDesktopNotifications>(appName, desktopEntry);
}

} // namespace q480::platform
