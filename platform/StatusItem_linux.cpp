// SPDX-License-Identifier: GPL-3.0-or-later
// The status item as a StatusNotifierItem on the session bus, the tray that
// KDE Plasma, GNOME (with the AppIndicator extension), Cinnamon, XFCE and
// others show: the object /StatusNotifierItem (interface
// org.kde.StatusNotifierItem) under the name org.kde.StatusNotifierItem-<pid>-<n>,
// registered with org.kde.StatusNotifierWatcher, now and whenever a watcher
// appears later. The bus is served on the message loop, so every handler runs
// on the message thread.
#include "platform/StatusItem.h"

#include "platform/BusOnMessageLoop_linux.h"

#include <string>

#include <unistd.h>

namespace q480::platform
{
namespace
{
// Shows an item in the desktop's tray by serving one D-Bus object whose properties are read from a
// stored look and whose methods report clicks. start() opens the user bus, adds the object, asks
// for a bus name, subscribes to changes of name owners and sends the first registration to the
// watcher. Callbacks drive the rest: the watcher's answer, a watcher coming or going and the end
// of the connection reach setShown(), which tells the caller. The static callbacks get the object
// as userdata, so their slots are released before the connection closes.
constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";

class LinuxStatusItem final : public StatusItem
{
public:
    ~LinuxStatusItem() override { close(); }

    bool start(const StatusItemLook& itemLook, Activated activated, HostChanged hostChanged) override
    {
        // A second start() on a running item is refused and leaves the look, the callbacks and the
        // bus name of the first as they were.
        if (connection.get() != nullptr)
            return false;
        look = itemLook;
        onActivate = std::move(activated);
        onHostChanged = std::move(hostChanged);

        // Shared by the items of the process, so two items in process 4242 are named
        // org.kde.StatusNotifierItem-4242-1 and org.kde.StatusNotifierItem-4242-2.
        static int instances = 0;
        busName = std::string(itemInterface) + "-" + std::to_string(getpid()) + "-" + std::to_string(++instances);

        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0)
            return false;
        // The session ending leaves no host that could show the item.
        if (!connection.serve(bus, [this] {
                // The slots go first; the caller's callback comes last, since nothing here needs
                // the object after it.
                releaseSlots();
                setShown(false);
            }))
            return false;
        // The object is added before the item registers, so a host that reads the properties at
        // once finds them. The name is requested without a callback; sd-bus then ends the
        // connection itself if the name is refused.
        if (sd_bus_add_object_vtable(bus, &objectSlot, itemPath, itemInterface, vtable, this) < 0
            || sd_bus_request_name_async(bus, nullptr, busName.c_str(), 0, nullptr, nullptr) < 0
            || sd_bus_match_signal(bus, &ownerSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameOwnerChanged", &LinuxStatusItem::onOwnerChanged, this)
                   < 0
            || !registerWithWatcher())
        {
            // An earlier step may have left slots behind, so everything is taken down, whichever
            // step failed.
            close();
            return false;
        }
        return true;
    }

private:
    linux_bus::BusOnMessageLoop connection;
    sd_bus_slot* objectSlot = nullptr;
    sd_bus_slot* ownerSlot = nullptr;
    sd_bus_slot* registerSlot = nullptr;
    std::string busName;
    StatusItemLook look;
    Activated onActivate;
    HostChanged onHostChanged;
    // The state last told to the caller; onOwnerChanged() reads it so that a loss is not told
    // twice.
    bool shown = false;

    // sd-bus keeps a pointer to the table and does not copy it, so the table has to live as long
    // as the program.
    static const sd_bus_vtable vtable[];

    void releaseSlots()
    {
        // sd_bus_slot_unref() accepts null and returns null, so this may run again at any time.
        // Releasing registerSlot also cancels an answer still on its way, which would otherwise
        // reach a deleted item.
        registerSlot = sd_bus_slot_unref(registerSlot);
        ownerSlot = sd_bus_slot_unref(ownerSlot);
        objectSlot = sd_bus_slot_unref(objectSlot);
    }

    void close()
    {
        releaseSlots();
        connection.close();
    }

    void setShown(bool nowShown)
    {
        // Stored before the call, so the callback runs with the item's state already up to date.
        shown = nowShown;
        if (onHostChanged)
            onHostChanged(nowShown);
    }

    // Asks the watcher to take the item; the answer says whether a host shows it.
    bool registerWithWatcher()
    {
        // Drops a registration still waiting for its answer: after a watcher restart only the
        // newest answer may decide what is shown.
        registerSlot = sd_bus_slot_unref(registerSlot);
        if (sd_bus_call_method_async(connection.get(), &registerSlot, watcherName, "/StatusNotifierWatcher", watcherName,
                                     "RegisterStatusNotifierItem", &LinuxStatusItem::onRegistered, this, "s",
                                     busName.c_str())
            < 0)
            return false;
        // Writes the queued messages out now instead of at the next turn of the message loop.
        sd_bus_flush(connection.get());
        return true;
    }

    static int onRegistered(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        self->registerSlot = sd_bus_slot_unref(self->registerSlot);
        // With no watcher on the bus the answer is an error. start() has returned true by then;
        // the caller learns through onHostChanged(false) that there is no host.
        self->setShown(!sd_bus_message_is_method_error(reply, nullptr));
        return 0;
    }

    // A watcher appeared (a desktop shell started or restarted): register
    // again. One that went away leaves the item with no host.
    static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        // The match takes the owner changes of all bus names, so those of other names are dropped
        // here.
        if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || name == nullptr
            || std::string(name) != watcherName)
            return 0;
        // The new owner is empty when the name was given up. A change from empty to :1.50
        // registers the item; one from :1.50 to empty tells the loss, if the item was shown.
        if (newOwner != nullptr && *newOwner != '\0')
            self->registerWithWatcher();
        else if (self->shown)
            self->setShown(false);
        return 0;
    }

    static int onClick(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        // The answer is sent first and its result kept in a local, because the item may no longer
        // exist after the callback.
        const int r = sd_bus_reply_method_return(m, "");
        if (self->onActivate)
            self->onActivate(); // may destroy self
        return r;
    }

    static int onScroll(sd_bus_message* m, void*, sd_bus_error*)
    {
        // Scrolling does nothing, but the caller still gets a regular answer.
        return sd_bus_reply_method_return(m, "");
    }

    static int getString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                         void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        // One getter serves the string properties and tells them apart by name. Names not listed,
        // such as IconName, give an empty string.
        const std::string p = property;
        const char* value = p == "Category" ? "Hardware"
                            : p == "Id"     ? self->look.id.c_str()
                            : p == "Title"  ? self->look.title.c_str()
                            : p == "Status" ? "Active"
                                            : "";
        return sd_bus_message_append(reply, "s", value);
    }

    static int appendPixmaps(sd_bus_message* reply, const std::vector<StatusItemPixmap>& icons)
    {
        // Each element is a width, a height and the pixel bytes. An empty list still yields a
        // valid, empty array, which getNoPixmap() relies on.
        int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
        for (auto& icon : icons)
        {
            if (r < 0)
                return r;
            // Four bytes per pixel: a 22 by 22 icon needs 1936. One with another size is left out
            // and the rest are still sent. The factors are widened first, so the product is not
            // limited to int.
            if (icon.argb.size() != size_t(icon.width) * size_t(icon.height) * 4u)
                continue;
            r = sd_bus_message_open_container(reply, 'r', "iiay");
            if (r >= 0)
                r = sd_bus_message_append(reply, "ii", icon.width, icon.height);
            if (r >= 0)
                r = sd_bus_message_append_array(reply, 'y', icon.argb.data(), icon.argb.size());
            if (r >= 0)
                r = sd_bus_message_close_container(reply);
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    static int getIconPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void* userdata, sd_bus_error*)
    {
        return appendPixmaps(reply, static_cast<LinuxStatusItem*>(userdata)->look.icons);
    }

    static int getNoPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return appendPixmaps(reply, {});
    }

    // (icon name, icon pixmaps, title, description)
    static int getToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        // The type and the order of the appends below must agree with the ToolTip signature in the
        // vtable.
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0)
            r = sd_bus_message_append(reply, "s", "");
        if (r >= 0)
            r = appendPixmaps(reply, {});
        if (r >= 0)
            r = sd_bus_message_append(reply, "ss", self->look.title.c_str(), "");
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    static int getInt(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "i", 0);
    }

    static int getFalse(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "b", 0);
    }
};

// The item has no menu of its own (ItemIsMenu false): every button is a click.
const sd_bus_vtable LinuxStatusItem::vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", &LinuxStatusItem::getInt, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &LinuxStatusItem::getIconPixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", &LinuxStatusItem::getNoPixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", &LinuxStatusItem::getNoPixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &LinuxStatusItem::getToolTip, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", &LinuxStatusItem::getFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", &LinuxStatusItem::onClick, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", &LinuxStatusItem::onClick, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", &LinuxStatusItem::onClick, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", &LinuxStatusItem::onScroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END
};
} // namespace

std::unique_ptr<StatusItem> createStatusItem()
{
    // Nothing is opened on the bus until start() is called.
    return std::make_unique<LinuxStatusItem>();
}

} // namespace q480::platform
