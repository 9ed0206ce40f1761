// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 system tray (the freedesktop.org system tray protocol over XEmbed):
// the tray is whoever owns the selection _NET_SYSTEM_TRAY_S<screen>; an icon
// is a top-level window the tray is asked to dock (SYSTEM_TRAY_REQUEST_DOCK)
// and then reparents into itself and maps.
//
// The window is never mapped while it is a child of the root window: mapped
// there it would be an ordinary window of its own (with no tray, or before
// the tray took it). So the dock request goes out with the window unmapped,
// and the program hears when the tray has taken it in; it maps it then. A tray that goes away hands its icons
// back to the root window (the X server's save-set); the icon is unmapped at
// once then.
//
// This uses its own connection to the display (the framework's is its own
// business), watched by the message loop: every handler runs on the message
// thread. The tray's arrival and departure come as XFixes selection notices.
#include "platform/StatusItem.h"

#include <juce_events/juce_events.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <memory>
#include <string>

#include <poll.h>

namespace q480::platform
{
namespace
{
constexpr int defaultIconSize = 22; // the tray's usual size, when it does not say
constexpr long systemTrayRequestDock = 0;

class LinuxXEmbedTray final : public XEmbedTray
{
public:
    ~LinuxXEmbedTray() override
    {
        *alive = false;
        if (display == nullptr)
            return;
        juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(display));
        XCloseDisplay(display);
    }

    bool start(ManagerChanged changed) override
    {
        if (display != nullptr || (display = XOpenDisplay(nullptr)) == nullptr)
            return false;
        onManagerChanged = std::move(changed);
        root = DefaultRootWindow(display);
        const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
        selection = XInternAtom(display, selectionName.c_str(), False);
        opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
        iconSizeAtom = XInternAtom(display, "_NET_SYSTEM_TRAY_ICON_SIZE", False);
        visualAtom = XInternAtom(display, "_NET_SYSTEM_TRAY_VISUAL", False);
        xembedInfo = XInternAtom(display, "_XEMBED_INFO", False);
        kdeTrayFor = XInternAtom(display, "_KDE_NET_WM_SYSTEM_TRAY_WINDOW_FOR", False);
        kwmDockWindow = XInternAtom(display, "KWM_DOCKWINDOW", False);

        int error = 0;
        if (XFixesQueryExtension(display, &xfixesEventBase, &error))
            XFixesSelectSelectionInput(display, root, selection,
                                       XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                           | XFixesSelectionClientCloseNotifyMask);
        else
            xfixesEventBase = -1; // the tray present at start is all there is
        manager = XGetSelectionOwner(display, selection);
        XFlush(display);

        juce::LinuxEventLoop::registerFdCallback(
            ConnectionNumber(display), [this, token = alive](int) {
                if (*token)
                    process();
            },
            POLLIN);
        return true;
    }

    bool managerPresent() const override { return manager != None; }

    int iconSize() const override
    {
        long size = 0;
        if (!readManagerProperty(iconSizeAtom, XA_CARDINAL, size))
            return defaultIconSize;
        return size >= 8 && size <= 256 ? int(size) : defaultIconSize;
    }

    bool takesTransparentIcons() const override
    {
        long visual = 0;
        if (!readManagerProperty(visualAtom, XA_VISUALID, visual))
            return false;
        XVisualInfo wanted {};
        wanted.visualid = VisualID(visual);
        int count = 0;
        XVisualInfo* found = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
        const bool withAlpha = found != nullptr && count > 0 && found->depth == 32;
        if (found != nullptr)
            XFree(found);
        return withAlpha;
    }

    bool dock(uintptr_t windowId, DockChanged docked) override
    {
        undock();
        if (manager == None || windowId == 0)
            return false;
        icon = Window(windowId);
        onDocked = std::move(docked);
        // Told before the tray can take it, so no reparent goes unheard.
        XSelectInput(display, icon, StructureNotifyMask | PropertyChangeMask);
        iconEdge = iconSize();

        // Protocol version 0, not XEMBED_MAPPED: the program maps the window
        // itself once it is in the tray and ready for clicks.
        const long info[2] = { 0, 0 };
        XChangeProperty(display, icon, xembedInfo, xembedInfo, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(info), 2);
        // KDE's and older trays' own marks of a tray icon.
        const long one = 1, self = long(icon);
        XChangeProperty(display, icon, kwmDockWindow, kwmDockWindow, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&one), 1);
        XChangeProperty(display, icon, kdeTrayFor, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&self), 1);
        keepSizeHints();

        XEvent request {};
        request.xclient.type = ClientMessage;
        request.xclient.window = manager;
        request.xclient.message_type = opcode;
        request.xclient.format = 32;
        request.xclient.data.l[0] = CurrentTime;
        request.xclient.data.l[1] = systemTrayRequestDock;
        request.xclient.data.l[2] = long(icon);
        XSendEvent(display, manager, False, NoEventMask, &request);
        XFlush(display);
        return true;
    }

    void undock() override
    {
        if (icon != None)
        {
            XSelectInput(display, icon, NoEventMask);
            XFlush(display);
        }
        icon = None;
        onDocked = nullptr;
    }

private:
    Display* display = nullptr;
    Window root = None;
    Window manager = None;
    Window icon = None;
    int iconEdge = defaultIconSize; // of the docked icon
    Atom selection = None, opcode = None, iconSizeAtom = None, visualAtom = None, xembedInfo = None,
         kdeTrayFor = None, kwmDockWindow = None;
    int xfixesEventBase = -1;
    ManagerChanged onManagerChanged;
    DockChanged onDocked;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // Trays that size an icon by its hints (GTK's socket: the minimum size)
    // would give the window a pixel's width without them. The toolkit that
    // owns the window writes its own hints whenever it moves it (also when
    // the tray has embedded it), without a minimum: ours are put back then,
    // keeping its position and size fields.
    void keepSizeHints()
    {
        XSizeHints hints {};
        long supplied = 0;
        if (XGetWMNormalHints(display, icon, &hints, &supplied) == 0)
            hints.flags = 0;
        if ((hints.flags & PMinSize) != 0 && (hints.flags & PBaseSize) != 0 && hints.min_width == iconEdge
            && hints.min_height == iconEdge && hints.base_width == iconEdge && hints.base_height == iconEdge)
            return;
        hints.flags |= PMinSize | PBaseSize;
        hints.flags &= ~PMaxSize;
        hints.min_width = hints.base_width = iconEdge;
        hints.min_height = hints.base_height = iconEdge;
        XSetWMNormalHints(display, icon, &hints);
        XFlush(display);
    }

    // The first item of a 32-bit property of the tray's window.
    bool readManagerProperty(Atom property, Atom wantedType, long& value) const
    {
        if (manager == None)
            return false;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(display, manager, property, 0, 1, False, wantedType, &type, &format, &count, &after,
                               &data)
                == Success
            && data != nullptr)
        {
            found = type == wantedType && format == 32 && count == 1;
            if (found)
                value = *reinterpret_cast<long*>(data);
            XFree(data);
        }
        return found;
    }

    void process()
    {
        const auto token = alive;
        while (XPending(display) > 0)
        {
            XEvent e;
            XNextEvent(display, &e);
            handle(e);
            if (!*token)
                return; // a handler destroyed us
        }
    }

    void handle(const XEvent& e)
    {
        if (xfixesEventBase >= 0 && e.type == xfixesEventBase + XFixesSelectionNotify)
        {
            const Window before = manager;
            manager = XGetSelectionOwner(display, selection);
            if (manager != before && onManagerChanged)
                onManagerChanged(manager != None);
            return;
        }
        if (e.type == PropertyNotify && icon != None && e.xproperty.window == icon
            && e.xproperty.atom == XA_WM_NORMAL_HINTS && e.xproperty.state == PropertyNewValue)
        {
            keepSizeHints();
            return;
        }
        if (e.type == ReparentNotify && icon != None && e.xreparent.window == icon)
        {
            const bool inTray = e.xreparent.parent != root;
            if (!inTray)
            {
                // Handed back by a tray that went away: hidden at once.
                XUnmapWindow(display, icon);
                XFlush(display);
            }
            if (onDocked)
            {
                auto handler = onDocked; // may undock (and so clear onDocked) while it runs
                handler(inTray);
            }
        }
    }
};
} // namespace

std::unique_ptr<XEmbedTray> createXEmbedTray()
{
    return std::make_unique<LinuxXEmbedTray>();
}

} // namespace q480::platform
