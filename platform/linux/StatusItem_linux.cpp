// SPDX-License-Identifier: GPL-3.0-or-later
// The status item as a StatusNotifierItem on the session bus, the tray that
// KDE Plasma, GNOME (with the AppIndicator extension), Cinnamon, XFCE, LXQt
// and others show: the object /StatusNotifierItem (interface
// org.kde.StatusNotifierItem) under the name org.kde.StatusNotifierItem-<pid>-<n>,
// registered with org.kde.StatusNotifierWatcher, now and whenever a watcher
// appears later, and its menu as com.canonical.dbusmenu at /MenuBar (the
// object the item's Menu property names). Hosts read every property of the
// item's interface (GNOME's extension refuses an item that lacks one, Menu
// included), so all of them are there, empty where the item has nothing to
// say. The bus is served on the message loop, so every handler runs on the
// message thread; when the session bus goes away, it is looked for again
// every reconnectIntervalMs and the item published anew once it is back.
#include "platform/StatusItem.h"

#include "platform/linux/BusOnMessageLoop_linux.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace q480::platform
{
namespace
{
// Publishes one tray item with a fixed menu over D-Bus and keeps it registered while the session
// bus and the tray watcher come and go. start() stores the look and the handlers, then publish()
// hangs two vtables on the connection and asks the watcher to take the item. From then on the
// static handlers do the work: sd-bus hands each its object as userdata, reads are answered from
// the stored look, and clicks and menu choices leave through the stored handlers. If the
// connection is lost, a timer runs publish() again with the same look and bus name. The publishing
// calls are asynchronous, so whether a host has the item is known only once onRegistered runs.
constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
// Serves as both the bus name and the interface name in registerWithWatcher(), and as the name
// onOwnerChanged() filters on.
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* menuPath = "/MenuBar";
constexpr const char* menuInterface = "com.canonical.dbusmenu";
constexpr int reconnectIntervalMs = 1000;

// The timer base is private because it only drives the search for a lost bus. It runs from lost()
// until a publish() succeeds.
class LinuxStatusItem final : public StatusItem, private juce::Timer
{
public:
    ~LinuxStatusItem() override
    {
        // The timer goes first, so that timerCallback() cannot publish the item again once it has
        // been taken down.
        stopTimer();
        close();
    }

    // True means only that the item was put on the bus and the registration queued. Whether a host
    // took it arrives later through hostChanged. After a failed publish() started stays false, so
    // start() may be called again; after a success a second call is refused and changes nothing.
    bool start(const StatusItemLook& itemLook, Activated activated, HostChanged hostChanged, MenuChosen menu) override
    {
        if (started)
            return false;
        // Stored before publish(), because the handlers installed there read these members.
        look = itemLook;
        onActivate = std::move(activated);
        onHostChanged = std::move(hostChanged);
        onMenu = std::move(menu);

        // Counts across the objects of this process, so two items never ask for the same name.
        // With pid 4242 the first is org.kde.StatusNotifierItem-4242-1 and the second ends in -2.
        // The name is made once here and used again after a reconnect.
        static int instances = 0;
        busName = std::string(itemInterface) + "-" + std::to_string(getpid()) + "-" + std::to_string(++instances);
        started = publish();
        return started;
    }

private:
    linux_bus::BusOnMessageLoop connection;
    // These slots are owned here. Each ties a callback to this object, and dropping the slot
    // removes that callback from the bus.
    sd_bus_slot* objectSlot = nullptr;
    sd_bus_slot* menuSlot = nullptr;
    sd_bus_slot* ownerSlot = nullptr;
    // Set only while a registration awaits its answer; onRegistered() clears it.
    sd_bus_slot* registerSlot = nullptr;
    std::string busName;
    // Not changed after start(). The constant flags in the vtables and the fixed layout revision
    // rely on that: code that altered it later would also have to tell the hosts.
    StatusItemLook look;
    Activated onActivate;
    HostChanged onHostChanged;
    MenuChosen onMenu;
    bool started = false;
    // The last state given to onHostChanged, kept so that a departing watcher is reported only if
    // the item counted as shown.
    bool shown = false;

    // Defined below the class and shared by its objects. The this pointer given at registration
    // comes back as userdata. sd-bus adds an entry's offset to that pointer for properties, so the
    // offsets must stay 0 for the casts in the getters to hold.
    static const sd_bus_vtable vtable[];
    static const sd_bus_vtable menuVtable[];

    // Connects to the session bus and publishes the item and its menu there.
    // Nothing here waits for the bus daemon: every call is asynchronous.
    bool publish()
    {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0)
            return false;
        // The session bus ending leaves no host that could show the item.
        if (!connection.serve(bus, [this] { lost(); }))
            return false;
        // The order matters: the objects exist and the name is requested before the watcher hears
        // of the item, so a host that looks it up at once finds something. The owner match
        // precedes the registration, so a watcher appearing in between is noticed. The name
        // request passes no slot pointer and so lives as long as the connection.
        if (sd_bus_add_object_vtable(bus, &objectSlot, itemPath, itemInterface, vtable, this) < 0
            || sd_bus_add_object_vtable(bus, &menuSlot, menuPath, menuInterface, menuVtable, this) < 0
            || sd_bus_request_name_async(bus, nullptr, busName.c_str(), 0, nullptr, nullptr) < 0
            || sd_bus_match_signal_async(bus, &ownerSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameOwnerChanged", &LinuxStatusItem::onOwnerChanged,
                                         nullptr, this)
                   < 0
            || !registerWithWatcher())
        {
            // Undoes whichever steps succeeded, so that a later publish() starts from empty slots.
            close();
            return false;
        }
        return true;
    }

    // Called by the connection when the bus ends. The slots belong to the dead connection and go
    // first, then the program hears that no host shows the item, then the search begins. The look,
    // handlers and bus name stay for the next publish().
    void lost()
    {
        releaseSlots();
        setShown(false);
        startTimer(reconnectIntervalMs);
    }

    // Looking for the session bus again after it went away.
    void timerCallback() override
    {
        // A failed try leaves the timer running, so the next one follows after another interval.
        // Success says nothing yet about a host; the answer to the new registration does.
        if (publish())
            stopTimer();
    }

    // Safe to call with some or all slots unset: sd_bus_slot_unref accepts null. It returns null
    // too, so each member is cleared in the same step and a second call does nothing.
    void releaseSlots()
    {
        registerSlot = sd_bus_slot_unref(registerSlot);
        ownerSlot = sd_bus_slot_unref(ownerSlot);
        menuSlot = sd_bus_slot_unref(menuSlot);
        objectSlot = sd_bus_slot_unref(objectSlot);
    }

    // The slots go before the connection because each of them holds a reference to the bus.
    void close()
    {
        releaseSlots();
        connection.close();
    }

    // Calls the handler each time, even when the value is the same as before. A caller that wants
    // to report only changes must compare with shown first, as onOwnerChanged() does.
    void setShown(bool nowShown)
    {
        shown = nowShown;
        if (onHostChanged)
            onHostChanged(nowShown);
    }

    // Asks the watcher to take the item; the answer says whether a host shows it.
    bool registerWithWatcher()
    {
        // Dropping the slot cancels a registration still unanswered, so if the watcher restarts in
        // the meantime, only the answer to the newest request reaches onRegistered().
        registerSlot = sd_bus_slot_unref(registerSlot);
        if (sd_bus_call_method_async(connection.get(), &registerSlot, watcherName, "/StatusNotifierWatcher", watcherName,
                                     "RegisterStatusNotifierItem", &LinuxStatusItem::onRegistered, this, "s",
                                     busName.c_str())
            < 0)
            return false;
        // No sd_bus_flush: it waits without end for a connection still being
        // set up (a stopped bus daemon never finishes it). sd-bus writes the
        // call at once on a running connection, else once the setup is done,
        // when the message loop processes the connection.
        return true;
    }

    // An error reply is the normal result when no watcher is running. It is reported as not shown,
    // and the item stays published, waiting for onOwnerChanged() to see a watcher arrive.
    static int onRegistered(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        // Cleared before setShown(), which runs the program's handler: by then the request no
        // longer counts as pending.
        self->registerSlot = sd_bus_slot_unref(self->registerSlot);
        self->setShown(!sd_bus_message_is_method_error(reply, nullptr));
        return 0;
    }

    // A watcher appeared (a desktop shell started or restarted): register
    // again. One that went away leaves the item with no host.
    static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        // The match lets through the owner changes of all names on the bus, so most signals end
        // here.
        if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || name == nullptr
            || std::string(name) != watcherName)
            return 0;
        // An empty new owner means that the name was given up. A watcher replaced in one step has
        // both owners set, for example :1.40 then :1.77, and needs a new registration just as a
        // first arrival does.
        if (newOwner != nullptr && *newOwner != '\0')
            self->registerWithWatcher();
        else if (self->shown)
            self->setShown(false);
        return 0;
    }

    // Activate, SecondaryActivate and ContextMenu all arrive here and do the same thing. The
    // coordinates they carry are not read.
    static int onClick(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        // The reply goes out before the handler runs, so the host is not kept waiting by what the
        // program does, and the result is held in a local because self may be gone afterwards.
        const int r = sd_bus_reply_method_return(m, "");
        if (self->onActivate)
            self->onActivate(); // may destroy self
        return r;
    }

    // Scrolling does nothing here, but the call is still answered so that the host does not wait
    // for a reply.
    static int onScroll(sd_bus_message* m, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return(m, "");
    }

    // One getter for all the string properties of the item, told apart by name. Names not listed,
    // such as OverlayIconName and AttentionMovieName, get an empty string. A new string property
    // added to the vtable therefore reads as empty until it has a branch here.
    static int getString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                         void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        const std::string p = property;
        const char* value = p == "Category"        ? "Hardware"
                            : p == "Id"            ? self->look.id.c_str()
                            : p == "Title"         ? self->look.title.c_str()
                            : p == "Status"        ? "Active"
                            : p == "IconName"      ? self->look.iconName.c_str()
                            : p == "IconThemePath" ? self->look.iconThemePath.c_str()
                                                   : "";
        return sd_bus_message_append(reply, "s", value);
    }

    static int getMenuPath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "o", menuPath);
    }

    // Writes a complete a(iiay) array, also when icons is empty, because the property's signature
    // demands the array itself. Shared by the icon, the unused pixmap properties and the tooltip.
    static int appendPixmaps(sd_bus_message* reply, const std::vector<StatusItemPixmap>& icons)
    {
        int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
        for (auto& icon : icons)
        {
            // Catches a failure from the previous round; one in the last round is caught by the
            // return below the loop.
            if (r < 0)
                return r;
            // An entry whose data does not match its size is left out rather than sent: 22 x 22
            // needs 22 * 22 * 4 = 1936 bytes. The factors are widened first so that the product is
            // not computed in int.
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
        // The fields must be appended in exactly the order of the signature, or sd-bus refuses
        // them. The empty pixmap array and empty description fill places that cannot be omitted.
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0)
            r = sd_bus_message_append(reply, "s", self->look.iconName.c_str());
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

    // ---- The menu (com.canonical.dbusmenu) ----
    // Item 0 is the root; entry n of look.menu is item n + 1. The menu never
    // changes, so its layout has revision 1 throughout.
    static constexpr uint32_t layoutRevision = 1;

    // The size itself is a valid id, since the root takes 0: with three entries, 0 to 3 are valid.
    // Check this before indexing look.menu with id - 1.
    bool isMenuItem(int id) const { return id >= 0 && id <= (int) look.menu.size(); }

    // An empty list means no filter, so every name is wanted.
    static bool wanted(const std::vector<std::string>& names, const char* name)
    {
        if (names.empty())
            return true;
        for (auto& n : names)
            if (n == name)
                return true;
        return false;
    }

    // The item's properties as a{sv}, only those named when names is not empty.
    int appendItemProperties(sd_bus_message* m, int id, const std::vector<std::string>& names) const
    {
        // r carries the first failure through the whole method: add() does nothing once it is
        // negative, and the container is closed only if all went well. The id must have passed
        // isMenuItem().
        int r = sd_bus_message_open_container(m, 'a', "{sv}");
        // The value goes on through C varargs, so its C++ type has to fit the D-Bus type: a const
        // char* for s, an int for b. Passing a std::string here would not work.
        const auto add = [&](const char* name, const char* type, auto value) {
            if (r >= 0 && wanted(names, name))
                r = sd_bus_message_append(m, "{sv}", name, type, value);
        };
        if (id == 0)
        {
            add("children-display", "s", "submenu");
        }
        else
        {
            const auto& entry = look.menu[size_t(id - 1)];
            // An empty label is what marks an entry as a separator. onGetProperty() and
            // chosenEntry() follow the same rule.
            if (entry.label.empty())
                add("type", "s", "separator");
            else
                add("label", "s", entry.label.c_str());
            add("enabled", "b", 1);
            add("visible", "b", 1);
        }
        return r < 0 ? r : sd_bus_message_close_container(m);
    }

    // (ia{sv}av): the item, then its children down to depth (-1: all).
    int appendLayout(sd_bus_message* m, int id, int depth, const std::vector<std::string>& names) const
    {
        // The signature has no optional parts, so a leaf also gets its array of children, left
        // empty.
        int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
        if (r >= 0)
            r = sd_bus_message_append(m, "i", id);
        if (r >= 0)
            r = appendItemProperties(m, id, names);
        if (r >= 0)
            r = sd_bus_message_open_container(m, 'a', "v");
        // Only the root has children, so the recursion ends after one level. Depth 0 gives the
        // root alone, and depth 1 gives the entries with 0 left. A negative depth is passed on
        // unchanged, so it never counts down to a limit.
        if (id == 0 && depth != 0)
            for (int child = 1; r >= 0 && child <= (int) look.menu.size(); ++child)
            {
                // Each child is wrapped in a variant because the array is declared as av, and the
                // variant must name the full type of its content.
                r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
                if (r >= 0)
                    r = appendLayout(m, child, depth < 0 ? depth : depth - 1, names);
                if (r >= 0)
                    r = sd_bus_message_close_container(m);
            }
        if (r >= 0)
            r = sd_bus_message_close_container(m);
        return r < 0 ? r : sd_bus_message_close_container(m);
    }

    // Replaces sd-bus's positive results with 0, and leaves names untouched on failure.
    static int readNames(sd_bus_message* m, std::vector<std::string>& names)
    {
        char** strv = nullptr;
        const int r = sd_bus_message_read_strv(m, &strv);
        if (r < 0)
            return r;
        // sd-bus hands over the array and each string in it, so both are freed here after copying.
        // The pointer may be null for an empty list.
        for (char** s = strv; s != nullptr && *s != nullptr; ++s)
        {
            names.emplace_back(*s);
            free(*s);
        }
        free(strv);
        return 0;
    }

    static int onGetLayout(sd_bus_message* m, void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        int parent = 0, depth = -1;
        std::vector<std::string> names;
        int r = sd_bus_message_read(m, "ii", &parent, &depth);
        if (r >= 0)
            r = readNames(m, names);
        if (r < 0)
            return r;
        // Checked before a reply is built, since appendLayout() indexes the menu with this id. A
        // negative return makes sd-bus send the error to the caller.
        if (!self->isMenuItem(parent))
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "No such menu item");
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0)
            r = sd_bus_message_append(reply, "u", layoutRevision);
        if (r >= 0)
            r = self->appendLayout(reply, parent, depth, names);
        // With a null bus, sd-bus uses the one the message belongs to. The unref below accepts
        // null, so it is right even if the reply was never created.
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int onGetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        const void* idBytes = nullptr;
        size_t size = 0;
        std::vector<std::string> names;
        int r = sd_bus_message_read_array(m, 'i', &idBytes, &size);
        // The size is in bytes: 12 bytes hold 3 ids. If the read failed it is still 0 and the
        // vector is empty.
        std::vector<int32_t> ids(size / sizeof(int32_t));
        // Copied because idBytes points into the message's own memory. The size check avoids a
        // memcpy from a null pointer.
        if (r >= 0 && size > 0)
            memcpy(ids.data(), idBytes, ids.size() * sizeof(int32_t));
        if (r >= 0)
            r = readNames(m, names);
        if (r < 0)
            return r;
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
        for (int id : ids)
        {
            // After a failure the remaining ids are passed over too, so r keeps the first error.
            if (r < 0 || !self->isMenuItem(id))
                continue; // unknown ids are left out
            r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
            if (r >= 0)
                r = sd_bus_message_append(reply, "i", id);
            if (r >= 0)
                r = self->appendItemProperties(reply, id, names);
            if (r >= 0)
                r = sd_bus_message_close_container(reply);
        }
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int onGetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        int id = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &name);
        if (r < 0)
            return r;
        if (!self->isMenuItem(id) || name == nullptr)
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "No such menu item");
        const std::string n = name;
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r < 0)
            return r;
        // Null stands for the root, which has no entry in look.menu; the branches below test it
        // before use.
        const StatusItemMenuEntry* entry = id > 0 ? &self->look.menu[size_t(id - 1)] : nullptr;
        // Offers the same properties as appendItemProperties(), so the two must be changed
        // together. A property the item does not have is an error here: asking a separator for its
        // label fails, and r turns negative, so the unfinished reply is dropped instead of sent.
        if (id == 0 && n == "children-display")
            r = sd_bus_message_append(reply, "v", "s", "submenu");
        else if (entry != nullptr && n == "label" && !entry->label.empty())
            r = sd_bus_message_append(reply, "v", "s", entry->label.c_str());
        else if (entry != nullptr && n == "type" && entry->label.empty())
            r = sd_bus_message_append(reply, "v", "s", "separator");
        else if (entry != nullptr && (n == "enabled" || n == "visible"))
            r = sd_bus_message_append(reply, "v", "b", 1);
        else
            r = sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "No such property");
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    // The program's id of menu item id when eventId chooses it, else 0.
    int chosenEntry(int id, const char* eventId) const
    {
        // Other events, such as hovered, choose nothing, and neither does the root.
        if (id <= 0 || !isMenuItem(id) || eventId == nullptr || std::string(eventId) != "clicked")
            return 0;
        // Item 2 is look.menu[1], and the result is that entry's own id, not its position. As 0
        // stands for no choice, an entry with id 0 would never reach the program.
        const auto& entry = look.menu[size_t(id - 1)];
        return entry.label.empty() ? 0 : entry.id;
    }

    void choose(int entryId)
    {
        if (entryId != 0 && onMenu)
            onMenu(entryId); // may destroy this
    }

    static int onEvent(sd_bus_message* m, void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        int id = 0;
        const char* eventId = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &eventId);
        if (r < 0)
            return r;
        if (!self->isMenuItem(id))
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "No such menu item");
        // Worked out while self is certain to exist. The reply then goes out before choose(),
        // whose handler may destroy the object, and after that only the local r is used.
        const int chosen = self->chosenEntry(id, eventId);
        r = sd_bus_reply_method_return(m, "");
        self->choose(chosen);
        return r;
    }

    static int onEventGroup(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        std::vector<int32_t> unknown;
        int chosen = 0;
        // Entering an event gives a positive value, 0 at the end of the array and a negative value
        // on error, so the loop ends normally with r at 0.
        int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
        while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0)
        {
            int id = 0;
            const char* eventId = nullptr;
            // Each event must be read to its end before its container can be left, so the data and
            // timestamp that are not needed are skipped.
            r = sd_bus_message_read(m, "is", &id, &eventId);
            if (r >= 0)
                r = sd_bus_message_skip(m, "vu");
            if (r >= 0)
                r = sd_bus_message_exit_container(m);
            if (r < 0)
                break;
            // With three entries, events for items 2 and 9 put 9 in the list returned to the host,
            // while a click on 2 is remembered. Only the first real choice counts, because the
            // handler may destroy the object and so can run just once, after the loop and the
            // reply.
            if (!self->isMenuItem(id))
                unknown.push_back(id);
            else if (chosen == 0)
                chosen = self->chosenEntry(id, eventId);
        }
        if (r < 0)
            return r;
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        // The length is in bytes, so one unknown id is 4. With none, an empty array is sent.
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        self->choose(chosen);
        return r;
    }

    // The menu is fixed: nothing to update before it shows.
    static int onAboutToShow(sd_bus_message* m, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return(m, "b", 0);
    }

    // Two empty arrays: no item needs an update and none is reported as unknown. The zeros are
    // their element counts.
    static int onAboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return(m, "aiai", 0, 0);
    }

    static int getMenuVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "u", 3u);
    }

    // Serves TextDirection and Status; whatever is not TextDirection gets the status.
    static int getMenuString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                             sd_bus_error*)
    {
        return sd_bus_message_append(reply, "s", std::string(property) == "TextDirection" ? "ltr" : "normal");
    }

    static int getMenuThemePath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<LinuxStatusItem*>(userdata);
        // Unlike the item's property of the same name, this one is a list of strings. The number
        // is its element count, so an empty path gives an empty list, not a list holding an empty
        // string.
        if (self->look.iconThemePath.empty())
            return sd_bus_message_append(reply, "as", 0);
        return sd_bus_message_append(reply, "as", 1, self->look.iconThemePath.c_str());
    }
};

// ItemIsMenu false: a click (any button) is the item's own; the menu is
// offered by hosts on their menu gesture (usually the right button).
const sd_bus_vtable LinuxStatusItem::vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", &LinuxStatusItem::getInt, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", &LinuxStatusItem::getMenuPath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", &LinuxStatusItem::getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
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
    SD_BUS_SIGNAL("NewIconThemePath", "s", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END
};

// The signatures here and the reads and appends in the handlers must agree. GetLayout's iias, for
// instance, is read as two ints and then a string list, so a change to one side needs the same
// change on the other.
const sd_bus_vtable LinuxStatusItem::menuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", &LinuxStatusItem::getMenuVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", &LinuxStatusItem::getMenuString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &LinuxStatusItem::getMenuString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", &LinuxStatusItem::getMenuThemePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", &LinuxStatusItem::onGetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", &LinuxStatusItem::onGetGroupProperties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", &LinuxStatusItem::onGetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", &LinuxStatusItem::onEvent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", &LinuxStatusItem::onEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", &LinuxStatusItem::onAboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", &LinuxStatusItem::onAboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END
};
} // namespace

// The item is not on the bus yet; that begins with start().
std::unique_ptr<StatusItem> createStatusItem()
{
    return std::make_unique<LinuxStatusItem>();
}

} // namespace q480::platform
