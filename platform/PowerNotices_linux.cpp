// Sleep and wake from systemd-logind: the PrepareForSleep(bool) signal on the
// system bus, true before sleeping and false after waking. The bus socket is
// watched by JUCE's Linux event loop, so the handler runs on the message
// thread. The signal counts only from the owner of org.freedesktop.login1.
#include "platform/PowerNotices.h"

#include <juce_events/juce_events.h>
#include <systemd/sd-bus.h>

#include <poll.h>

namespace q480::platform
{
namespace
{
class LinuxPowerNotices final : public PowerNotices
{
public:
    ~LinuxPowerNotices() override
    {
        *alive = false;
        close();
    }

    bool start(Handler onPowerEvent) override
    {
        if (bus != nullptr)
            return false;
        handler = std::move(onPowerEvent);
        if (sd_bus_open_system(&bus) < 0)
        {
            bus = nullptr;
            return false;
        }
        if (sd_bus_match_signal(bus, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep", &LinuxPowerNotices::onSignal, this)
                < 0
            || (fd = sd_bus_get_fd(bus)) < 0)
        {
            close();
            return false;
        }
        juce::LinuxEventLoop::registerFdCallback(
            fd, [this, token = alive](int) {
                if (*token)
                    process();
            },
            POLLIN);
        process(); // anything that came in with the match's reply
        return true;
    }

private:
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    int fd = -1;
    Handler handler;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    void close()
    {
        if (fd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback(fd);
        fd = -1;
        slot = sd_bus_slot_unref(slot);
        if (bus != nullptr)
            bus = sd_bus_flush_close_unref(bus);
    }

    void process()
    {
        const auto token = alive;
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0)
            if (!*token)
                return; // a handler destroyed us
        if (r < 0)
            close(); // the bus went away: no more notices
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
