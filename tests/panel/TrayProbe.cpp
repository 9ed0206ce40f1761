// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrayProbe.h"
#include "XProperty.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <functional>
#include <string>

namespace trayprobe
{
namespace
{
// Answers questions about the X server's windows, opening a new connection for each call and
// closing it on return, so nothing is cached between calls. Tray state comes from the owner of a
// selection. A program's windows are found by walking the whole tree from the root and comparing
// _NET_WM_PID, then a tray mark or the title. Windows can vanish between two requests, and Xlib's
// default error handler would end the process, so errors are swallowed and show up as failed
// return values.
int ignoreErrors(Display*, XErrorEvent*) { return 0; } // windows may go while walked

struct Connection
{
    // Null when no display can be opened. Each public function checks this before using the other
    // methods, which hand the pointer to Xlib unchecked.
    Display* display = XOpenDisplay(nullptr);
    Connection()
    {
        if (display != nullptr)
            XSetErrorHandler(ignoreErrors);
    }
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    // False means the atom is created if it doesn't exist yet, so a property nobody has set just
    // reads as absent.
    Atom atom(const char* name) const { return XInternAtom(display, name, False); }

    bool cardinal(Window w, Atom property, long& value) const
    {
        return xproperty::firstCardinal(display, w, property, value);
    }

    Window trayOwner() const
    {
        // The selection is named per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
        return XGetSelectionOwner(display, atom(name.c_str()));
    }

    // Every window below w, depth first, with its parent.
    void walk(Window w, const std::function<void(Window, Window)>& visit) const
    {
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        // A window destroyed since its parent was listed fails here, and only its branch is
        // skipped.
        if (XQueryTree(display, w, &root, &parent, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count; ++i)
        {
            // The visitor can't stop the walk, so visitors keep their own found flag and return
            // early.
            visit(children[i], w);
            walk(children[i], visit);
        }
        if (children != nullptr)
            XFree(children);
    }
};
} // namespace

bool trayOwned()
{
    Connection c;
    return c.display != nullptr && c.trayOwner() != None;
}

int trayIconSize()
{
    Connection c;
    long size = 0;
    if (c.display == nullptr || c.trayOwner() == None || !c.cardinal(c.trayOwner(), c.atom("_NET_SYSTEM_TRAY_ICON_SIZE"), size))
        return 0;
    return int(size);
}

TrayIcon trayIconOf(pid_t pid)
{
    TrayIcon icon;
    Connection c;
    if (c.display == nullptr)
        return icon;
    const Window root = DefaultRootWindow(c.display);
    const Atom pidAtom = c.atom("_NET_WM_PID"), trayMark = c.atom("_KDE_NET_WM_SYSTEM_TRAY_WINDOW_FOR");
    c.walk(root, [&](Window w, Window parent) {
        long owner = 0, mark = 0;
        // The first match in walk order wins. The value of the mark is not used: having the
        // property is enough.
        if (icon.exists || !c.cardinal(w, pidAtom, owner) || owner != long(pid) || !c.cardinal(w, trayMark, mark))
            return;
        XWindowAttributes a;
        if (XGetWindowAttributes(c.display, w, &a) == 0)
            return;
        // Set only once the attributes are read, so if the window vanishes first, the walk can
        // still accept a later one.
        icon.exists = true;
        icon.inTray = parent != root;
        icon.viewable = a.map_state == IsViewable;
        icon.width = a.width;
        icon.height = a.height;
        Window child = None;
        // The attributes give a position relative to the parent, so the window's own origin is
        // translated to root coordinates instead.
        XTranslateCoordinates(c.display, w, root, 0, 0, &icon.x, &icon.y, &child);
    });
    return icon;
}

namespace
{
Window titledWindow(const Connection& c, pid_t pid, const std::string& title)
{
    Window found = None;
    const Atom pidAtom = c.atom("_NET_WM_PID");
    c.walk(DefaultRootWindow(c.display), [&](Window w, Window) {
        long owner = 0;
        XTextProperty name {};
        // XGetWMName comes last so that none of the early returns leaves an allocated name behind.
        if (found != None || !c.cardinal(w, pidAtom, owner) || owner != long(pid) || XGetWMName(c.display, w, &name) == 0)
            return;
        // The title is ASCII: the same bytes whatever the property's encoding.
        if (name.value != nullptr && title == std::string(reinterpret_cast<const char*>(name.value), name.nitems))
            found = w;
        if (name.value != nullptr)
            XFree(name.value);
    });
    return found;
}
} // namespace

bool windowViewable(pid_t pid, const std::string& title)
{
    Connection c;
    if (c.display == nullptr)
        return false;
    const Window w = titledWindow(c, pid, title);
    XWindowAttributes a;
    // A window mapped inside an unmapped parent is not IsViewable, so this is false for it too.
    return w != None && XGetWindowAttributes(c.display, w, &a) != 0 && a.map_state == IsViewable;
}

std::string windowIdOf(pid_t pid, const std::string& title)
{
    Connection c;
    if (c.display == nullptr)
        return {};
    const Window w = titledWindow(c, pid, title);
    if (w == None)
        return {};
    char text[32];
    snprintf(text, sizeof text, "0x%lx", (unsigned long) w);
    return text;
}

bool popupShownBesides(pid_t pid)
{
    Connection c;
    if (c.display == nullptr)
        return false;
    const Atom pidAtom = c.atom("_NET_WM_PID");
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    bool shown = false;
    // Only direct children of the root are looked at: window managers leave override-redirect
    // windows unframed, so pop-ups stay there.
    if (XQueryTree(c.display, DefaultRootWindow(c.display), &root, &parent, &children, &count) == 0)
        return false;
    for (unsigned int i = 0; i < count && !shown; ++i)
    {
        XWindowAttributes a;
        long owner = 0;
        // Smaller windows don't count: 39x100 is passed over, 40x20 is not.
        if (XGetWindowAttributes(c.display, children[i], &a) == 0 || !a.override_redirect || a.map_state != IsViewable
            || a.width < 40 || a.height < 20)
            continue;
        // A pop-up without a pid property counts as another process's.
        shown = !c.cardinal(children[i], pidAtom, owner) || owner != long(pid);
    }
    if (children != nullptr)
        XFree(children);
    return shown;
}
} // namespace trayprobe
