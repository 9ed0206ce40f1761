// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's item in the desktop's status area (tray).
//
// Two mechanisms, each with a shipped Linux backend and a scripted virtual one:
//   StatusItem   a StatusNotifierItem with its menu on the session bus
//                (StatusItem_linux.cpp), which the desktops of today show;
//   XEmbedTray   the older X11 system tray (StatusItemXEmbed_linux.cpp),
//                for panels that offer only that.
// The virtual backends are scripted through StatusItem_virtual.h.
//
// Threads: create, start and destroy on the message thread; the handlers run
// there too, never from inside start().

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace q480::platform
{

/** One size of the icon: width x height pixels, rows top down, each pixel
    4 bytes A, R, G, B (not premultiplied). */
struct StatusItemPixmap
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> argb;
};

/** One entry of the item's menu, in order: a command with its text, or a
    separator (empty label). Ids are the program's own, 1 or more. */
struct StatusItemMenuEntry
{
    int id = 0;
    std::string label;
};

struct StatusItemLook
{
    std::string id;    ///< stable name of the program
    std::string title; ///< shown as the item's name and tooltip
    std::vector<StatusItemPixmap> icons;
    /** Icon theme name of the icon, empty when no theme holds it; hosts
        prefer it to the pixmaps. */
    std::string iconName;
    /** A folder holding an icon theme (…/share/icons) to look iconName up in
        besides the system's; may be empty. */
    std::string iconThemePath;
    std::vector<StatusItemMenuEntry> menu;
};

class StatusItem
{
public:
    /** The user clicked the item (any button). */
    using Activated = std::function<void()>;
    /** True: a host of the desktop shows the item now. False: none does (none
        was found, or it went away); the caller shows its own fallback. */
    using HostChanged = std::function<void(bool shown)>;
    /** The user chose the menu entry with this id. */
    using MenuChosen = std::function<void(int id)>;

    virtual ~StatusItem() = default;

    /** Publishes the item and looks for the desktop's host, now and whenever
        one appears later; a session bus that goes and comes back is joined
        again. Returns false when the desktop offers no such mechanism at all
        (no session bus at start): nothing is called then. Call once. */
    virtual bool start(const StatusItemLook& look, Activated onActivate, HostChanged onHostChanged,
                       MenuChosen onMenu = {}) = 0;
};

/** The backend linked into this program. */
std::unique_ptr<StatusItem> createStatusItem();

/** The X11 system tray of the screen (the owner of _NET_SYSTEM_TRAY_S<n>),
    which docks icon windows of other programs (XEmbed). */
class XEmbedTray
{
public:
    /** A tray appeared, went away, or another took its place; present says
        whether one is there now. */
    using ManagerChanged = std::function<void(bool present)>;
    /** The tray took the icon window in (true: it is the tray's child now, and
        may be shown) or let it go (false: it has been hidden again, and should
        be destroyed). */
    using DockChanged = std::function<void(bool docked)>;

    virtual ~XEmbedTray() = default;

    /** Starts watching for trays, now and later. False when there is no X
        display: nothing is called then. Call once. */
    virtual bool start(ManagerChanged onManagerChanged) = 0;

    /** Whether a tray is there now. */
    virtual bool managerPresent() const = 0;

    /** The edge in pixels the tray asks icons to have, or 22 when it does not
        say. */
    virtual int iconSize() const = 0;

    /** Whether the tray takes icons with an alpha channel (it names a 32-bit
        visual for them). Other trays need an opaque (24-bit) icon window:
        they cannot embed another depth. */
    virtual bool takesTransparentIcons() const = 0;

    /** Asks the tray to dock window (the X window id of an unmapped top-level
        window of this program) and follows it until undock(). The program
        maps the window at onDocked(true), never before. False when no tray is there. A tray that refuses the window hands
        it back: onDocked(false). */
    virtual bool dock(uintptr_t window, DockChanged onDocked) = 0;

    /** Stops following the docked window (before the program destroys it). */
    virtual void undock() = 0;
};

/** The backend linked into this program. */
std::unique_ptr<XEmbedTray> createXEmbedTray();

} // namespace q480::platform
