// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual sleep and wake, emitted by a test script.
#include "platform/virtual/PowerNotices_virtual.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace q480::platform
{
namespace
{
// Plays the system's part in sleep and wake notices. Each started object joins a process-wide
// list; emit() walks that list under its lock and has every watcher queue the event as a JUCE
// message. Handlers therefore run later on the message thread, not inside emit().
class VirtualPowerNotices;

std::mutex watchersLock;
std::vector<VirtualPowerNotices*> watchers;

class VirtualPowerNotices final : public PowerNotices
{
public:
    ~VirtualPowerNotices() override
    {
        *alive = false;
        std::lock_guard<std::mutex> g(watchersLock);
        watchers.erase(std::remove(watchers.begin(), watchers.end(), this), watchers.end());
    }

    bool start(Handler onPowerEvent) override
    {
        handler = std::move(onPowerEvent);
        std::lock_guard<std::mutex> g(watchersLock);
        watchers.push_back(this);
        return true;
    }

    // Called with watchersLock held.
    void post(PowerEvent event)
    {
        // token shares ownership of the flag, so it can still be read after the watcher is
        // destroyed. The destructor sets it to false, and a message still queued then leaves this
        // and handler alone.
        juce::MessageManager::callAsync([this, token = alive, event] {
            if (*token && handler)
                handler(event);
        });
    }

private:
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    Handler handler;
};
} // namespace

std::unique_ptr<PowerNotices> createPowerNotices()
{
    return std::make_unique<VirtualPowerNotices>();
}

void VirtualPower::emit(PowerEvent event)
{
    std::lock_guard<std::mutex> g(watchersLock);
    for (auto* w : watchers)
        w->post(event);
}

void VirtualPower::sleep()
{
    emit(PowerEvent::willSleep);
}

void VirtualPower::wake()
{
    emit(PowerEvent::willPowerOn);
    emit(PowerEvent::hasPoweredOn);
}

} // namespace q480::platform
