// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/virtual/DesktopNotifications_virtual.h"

#include <algorithm>
#include <mutex>

namespace q480::platform
{
namespace
{
// Keeps an in-memory desktop notification service, one static record behind one mutex that the
// whole process shares. Notifier objects write to it through show() and withdraw(), while the
// static functions script its availability and read copies of what is on screen and what was
// handed over. Each notifier remembers only the id of its own entry, so showing again replaces
// that entry in place instead of adding another.
struct Service
{
    std::mutex lock;
    bool available = true;
    int nextId = 1;
    std::vector<std::pair<int, DesktopNotification>> onScreen;
    std::vector<DesktopNotification> handedOver;
};
Service& service()
{
    static Service s;
    return s;
}

class VirtualDesktopNotifications final : public DesktopNotifications
{
public:
    bool show(const DesktopNotification& n, std::string& whyNot) override
    {
        auto& s = service();
        const std::lock_guard<std::mutex> g(s.lock);
        if (!s.available)
        {
            whyNot = "no notification service";
            return false;
        }
        // Recorded before the search below, so the history also gains an entry for each
        // replacement, but none for a refused call.
        s.handedOver.push_back(n);
        for (auto& [id, shown] : s.onScreen)
            if (id == shownId)
            {
                shown = n;
                return true;
            }
        shownId = s.nextId++;
        s.onScreen.emplace_back(shownId, n);
        return true;
    }

    void withdraw() override
    {
        auto& s = service();
        const std::lock_guard<std::mutex> g(s.lock);
        // Ids start at 1, so a notifier with nothing shown (shownId 0) erases nothing.
        s.onScreen.erase(std::remove_if(s.onScreen.begin(), s.onScreen.end(), [this](const auto& e) { return e.first == shownId; }),
                         s.onScreen.end());
        shownId = 0;
    }

private:
    int shownId = 0;
};
} // namespace

void VirtualNotificationService::setAvailable(bool available)
{
    const std::lock_guard<std::mutex> g(service().lock);
    service().available = available;
}

std::vector<DesktopNotification> VirtualNotificationService::shown()
{
    const std::lock_guard<std::mutex> g(service().lock);
    std::vector<DesktopNotification> out;
    for (auto& e : service().onScreen)
        out.push_back(e.second);
    return out;
}

std::vector<DesktopNotification> VirtualNotificationService::history()
{
    const std::lock_guard<std::mutex> g(service().lock);
    return service().handedOver;
}

void VirtualNotificationService::reset()
{
    const std::lock_guard<std::mutex> g(service().lock);
    service().available = true;
    // nextId keeps counting, so a notifier that still holds an id from before the reset cannot
    // match a newer entry.
    service().onScreen.clear();
    service().handedOver.clear();
}

std::unique_ptr<DesktopNotifications> createDesktopNotifications(const std::string&, const std::string&)
{
    return std::make_unique<VirtualDesktopNotifications>();
}

} // namespace q480::platform
