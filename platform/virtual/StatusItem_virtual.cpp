// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual desktop's status area: one host that is there or not, and the
// items that were started. Message thread only.
#include "platform/virtual/StatusItem_virtual.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <vector>

namespace q480::platform
{
namespace
{
// Plays the desktop's status area in memory, so that a test decides when a host exists and what
// the user clicks. Starting an item registers it in the one shared Area, and destroying it takes
// it out again. The script functions read that state at once, but what they tell an item is
// posted, so its handlers run only when the message loop does.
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
        auto& items = Area::get().items;
        // Erasing keeps the order of the rest, so when the newest item goes, the one started
        // before it becomes the shown one.
        items.erase(std::remove(items.begin(), items.end(), this), items.end());
    }

    bool start(const StatusItemLook& itemLook, Activated activated, HostChanged hostChanged, MenuChosen menu) override
    {
        look = itemLook;
        onActivate = std::move(activated);
        onHostChanged = std::move(hostChanged);
        onMenu = std::move(menu);
        Area::get().items.push_back(this);
        // Posted even when false, so a new item learns the current state without waiting for a
        // change.
        tellHost(Area::get().hostPresent);
        return true;
    }

    void tellHost(bool present)
    {
        // The token outlives the item: a call still queued when the item is destroyed finds it
        // false and touches no member.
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

    void choose(int id)
    {
        juce::MessageManager::callAsync([this, token = alive, id] {
            if (*token && onMenu)
                onMenu(id);
        });
    }

    StatusItemLook look;

private:
    Activated onActivate;
    HostChanged onHostChanged;
    MenuChosen onMenu;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
} // namespace

void VirtualStatusArea::setHostPresent(bool present)
{
    auto& area = Area::get();
    area.hostPresent = present;
    // tellHost only posts, so no handler can start or destroy an item while this loop walks the
    // vector.
    for (auto* item : area.items)
        item->tellHost(present);
}

// The pointer leads into the newest item itself, so it must not be kept beyond that item's life.
const StatusItemLook* VirtualStatusArea::shownItem()
{
    auto& area = Area::get();
    return area.hostPresent && !area.items.empty() ? &area.items.back()->look : nullptr;
}

void VirtualStatusArea::click()
{
    auto& area = Area::get();
    // The host is checked now, not on delivery: a click followed by setHostPresent(false) still
    // reaches the item.
    if (area.hostPresent && !area.items.empty())
        area.items.back()->click();
}

void VirtualStatusArea::chooseMenuEntry(int id)
{
    auto& area = Area::get();
    if (area.hostPresent && !area.items.empty())
        area.items.back()->choose(id);
}

void VirtualStatusArea::reset()
{
    Area::get().hostPresent = false;
}

std::unique_ptr<StatusItem> createStatusItem()
{
    return std::make_unique<VirtualStatusItem>();
}

namespace
{
// The in-process tests have no X display, hence no X11 tray.
class VirtualXEmbedTray final : public XEmbedTray
{
public:
    bool start(ManagerChanged) override { return false; }
    bool managerPresent() const override { return false; }
    int iconSize() const override { return 22; }
    bool takesTransparentIcons() const override { return false; }
    bool dock(uintptr_t, DockChanged) override { return false; }
    void undock() override {}
};
} // namespace

std::unique_ptr<XEmbedTray> createXEmbedTray()
{
    return std::make_unique<VirtualXEmbedTray>();
}

} // namespace q480::platform
