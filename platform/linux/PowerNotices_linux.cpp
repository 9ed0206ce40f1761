// SPDX-License-Identifier: GPL-3.0-or-later
// Sleep and wake from systemd-logind: the PrepareForSleep(bool) signal on the
// system bus, true before sleeping and false after waking. The bus is served
// on the message loop, so the handler runs on the message thread. The signal
// counts only from the owner of org.freedesktop.login1.
#include "platform/PowerNotices.h"

#include "platform/linux/BusOnMessageLoop_linux.h"

namespace q480::platform
{
namespace
{
class LinuxPowerNotices final : public PowerNotices
{
public:
    ~LinuxPowerNotices() override
    {
        slot = sd_bus_slot_unref(slot);
        connection.close();
    }

    bool start(Handler onPowerEvent) override
    {
        if (connection.get() != nullptr)
            return false;
        handler = std::move(onPowerEvent);
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0)
            return false;
        // The match is installed without blocking (a stopped bus daemon would
        // hold a synchronous AddMatch for sd-bus's 25 s), then its confirmation
        // is waited for within the bound, so that a signal sent once start()
        // returned is heard. Unconfirmed, the notices start when it comes.
        if (sd_bus_match_signal_async(bus, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep", &LinuxPowerNotices::onSignal,
                                      &LinuxPowerNotices::onInstalled, this)
            < 0)
        {
            linux_bus::flushWithinCloseUnref(bus, linux_bus::busWaitBound);
            return false;
        }
        linux_bus::waitWithin(bus, linux_bus::busWaitBound, [this] { return matchAnswered; });
        // The bus going away ends the notices, without an error.
        if (!connection.serve(bus, [this] { slot = sd_bus_slot_unref(slot); }))
        {
            slot = sd_bus_slot_unref(slot);
            return false;
        }
        connection.process(); // anything that came in with the match's reply
        return true;
    }

private:
    linux_bus::BusOnMessageLoop connection;
    sd_bus_slot* slot = nullptr;
    Handler handler;
    bool matchAnswered = false; // the bus daemon answered the AddMatch (either way)

    static int onInstalled(sd_bus_message*, void* userdata, sd_bus_error*)
    {
        static_cast<LinuxPowerNotices*>(userdata)->matchAnswered = true;
        return 0;
    }

    static int onSignal(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxPowerNotices*>(userdata);
        int sleeping = 0;
        if (sd_bus_message_read(m, "b", &sleeping) >= 0 && self->handler)
            self->handler(sleeping ? PowerEvent::willSleep : PowerEvent::hasPoweredOn);
        return 0;
    }
};
} // namespace

std::unique_ptr<PowerNotices> createPowerNotices()
{
    return std::make_unique<LinuxPowerNotices>();
}

} // namespace q480::platform
