// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual desktop's status area: one host that is there or not, and the
// items that were started. Message thread only.
#include "platform/StatusItem_virtual.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <vector>

namespace q480::platform
{
namespace
{
// Imitates a desktop tray with one process-wide Area that holds a host flag and plain pointers to
// the started items. start() adds an item and tells it the present flag; the VirtualStatusArea
// functions change the flag, read the look of the newest item or click it. The owner's callbacks
// are queued as messages, so they never run inside the call that caused them.
class VirtualStatusItem;

struct Area
{
    bool hostPresent = false;
    std::vector<VirtualStatusItem*> items;

    static Area& get()
    {
        static Area a;
        return a;
    }
};

class VirtualStatusItem final : public StatusItem
{
public:
    ~VirtualStatusItem() override
    {
        *alive = false;
        // The area does not own its items, so each has to leave the list before its memory goes.
        // An item that was never started is not found and nothing is erased.
        auto& items = Area::get().items;
        items.erase(std::remove(items.begin(), items.end(), this), items.end());
    }

    bool start(const StatusItemLook& itemLook, Activated activated, HostChanged hostChanged) override
    {
        look = itemLook;
        onActivate = std::move(activated);
        onHostChanged = std::move(hostChanged);
        Area::get().items.push_back(this);
        tellHost(Area::get().hostPresent);
        return true;
    }

    void tellHost(bool present)
    {
        // The shared token outlives the item: a message still queued when the item dies reads
        // false and stops before it uses a member.
        juce::MessageManager::callAsync([this, token = alive, present] {
            if (*token && onHostChanged)
                onHostChanged(present);
        });
    }

    void click()
    {
        juce::MessageManager::callAsync([this, token = alive] {
            if (*token && onActivate)
                onActivate();
        });
    }

    StatusItemLook look;

private:
    Activated onActivate;
    HostChanged onHostChanged;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
} // namespace

void VirtualStatusArea::setHostPresent(bool present)
{
    auto& area = Area::get();
    area.hostPresent = present;
    for (auto* item : area.items)
        item->tellHost(present);
}

const StatusItemLook* VirtualStatusArea::shownItem()
{
    auto& area = Area::get();
    return area.hostPresent && !area.items.empty() ? &area.items.back()->look : nullptr;
}

void VirtualStatusArea::click()
{
    auto& area = Area::get();
    if (area.hostPresent && !area.items.empty())
        area.items.back()->click();
}

void VirtualStatusArea::reset()
{
    Area::get().hostPresent = false;
}

std::unique_ptr<StatusItem> createStatusItem()
{
    return std::make_unique<VirtualStatusItem>();
}

} // namespace q480::platform
