// SPDX-License-Identifier: GPL-3.0-or-later
#include "MapWatch.h"
#include "XProperty.h"

#include <chrono>
#include <map>
#include <poll.h>

// Counts how often the X server maps windows and adds the counts up per process on request. The
// constructor selects events on the root window; handleEvents later feeds the queued ones to
// Impl::handle, which updates tables keyed by window. Nothing is read between queries, since
// mapsOf and rootMapsOf pump the events themselves before they sum. Owner and tray mark are looked
// up only while summing, so a process id set after the map still claims it.
struct MapWatch::Impl
{
    Display* display = nullptr;
    Atom pidAtom = None;
    Atom trayAtom = None;
    std::map<Window, bool> statusItems; // windows that ask a system tray to dock them
    std::map<Window, int> maps;         // every window followed, with its maps
    std::map<Window, long> pids;        // read while the window lives
    std::map<Window, int> rootMaps;     // maps as a child of the root window
    Window root = None;

    void follow(Window w)
    {
        // A window can arrive here twice, by creation and by reparenting; starting over would
        // reset its count to 0.
        if (maps.count(w) != 0)
            return;
        maps[w] = 0;
        // Selected before the properties are read, so one set after the reading still arrives as
        // PropertyNotify.
        XSelectInput(display, w, StructureNotifyMask | PropertyChangeMask);
        // Mapped before the selection took effect: count it all the same.
        XWindowAttributes a;
        if (XGetWindowAttributes(display, w, &a) != 0 && a.map_state != IsUnmapped)
            ++maps[w];
        readPid(w);
        readTrayMark(w);
    }

    bool readProperty(Window w, Atom property, long& value)
    {
        return xproperty::firstCardinal(display, w, property, value);
    }

    void readTrayMark(Window w)
    {
        long ignored = 0;
        statusItems[w] = readProperty(w, trayAtom, ignored);
    }

    void readPid(Window w)
    {
        long pid = 0;
        // A failed read keeps the last known id, so a window's maps stay with its process after it
        // is gone.
        if (readProperty(w, pidAtom, pid))
            pids[w] = pid;
    }

    void handle(const XEvent& e)
    {
        switch (e.type)
        {
            case CreateNotify: follow(e.xcreatewindow.window); break;
            case MapNotify:
                // The server reports one map both to the window's own selection and to the root's;
                // only the former counts here.
                if (maps.count(e.xmap.window) != 0 && e.xmap.event == e.xmap.window)
                    ++maps[e.xmap.window];
                if (e.xmap.event == root) // told through the root: its child
                    ++rootMaps[e.xmap.window];
                break;
            case ReparentNotify:
                // The root also hears of children leaving it, with another parent; those are
                // passed over.
                if (e.xreparent.event == root && e.xreparent.parent == root)
                {
                    follow(e.xreparent.window);
                    XWindowAttributes a;
                    if (XGetWindowAttributes(display, e.xreparent.window, &a) != 0 && a.map_state != IsUnmapped)
                        ++rootMaps[e.xreparent.window];
                }
                break;
            case PropertyNotify:
                if (e.xproperty.atom == pidAtom)
                    readPid(e.xproperty.window);
                if (e.xproperty.atom == trayAtom)
                    readTrayMark(e.xproperty.window);
                break;
            default: break;
        }
    }
};

namespace
{
int ignoreErrors(Display*, XErrorEvent*) { return 0; } // windows may go while followed
}

MapWatch::MapWatch() : impl(std::make_unique<Impl>())
{
    impl->display = XOpenDisplay(nullptr);
    if (impl->display == nullptr)
        return;
    // Xlib's default handler ends the process on an error such as BadWindow.
    XSetErrorHandler(ignoreErrors);
    impl->pidAtom = XInternAtom(impl->display, "_NET_WM_PID", False);
    impl->trayAtom = XInternAtom(impl->display, "_KDE_NET_WM_SYSTEM_TRAY_WINDOW_FOR", False);
    impl->root = DefaultRootWindow(impl->display);
    XSelectInput(impl->display, impl->root, SubstructureNotifyMask);
    // Waits until the server has handled the selection, so a program started after the constructor
    // cannot create a window unnoticed.
    XSync(impl->display, False);
}

MapWatch::~MapWatch()
{
    if (impl->display != nullptr)
        XCloseDisplay(impl->display);
}

bool MapWatch::watching() const
{
    return impl->display != nullptr;
}

int MapWatch::mapsOf(pid_t pid, int timeoutMs)
{
    if (!handleEvents(timeoutMs))
        return -1;
    int n = 0;
    // Counts of 2 and 1 for pid, the second window marked for the tray, give 2.
    for (auto& [w, count] : impl->maps)
        if (auto it = impl->pids.find(w); it != impl->pids.end() && it->second == long(pid) && !impl->statusItems[w])
            n += count;
    return n;
}

int MapWatch::rootMapsOf(pid_t pid, int timeoutMs)
{
    if (!handleEvents(timeoutMs))
        return -1;
    int n = 0;
    for (auto& [w, count] : impl->rootMaps)
        if (auto it = impl->pids.find(w); it != impl->pids.end() && it->second == long(pid))
            n += count;
    return n;
}

bool MapWatch::handleEvents(int timeoutMs)
{
    if (impl->display == nullptr)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        // Emptied before poll: events Xlib has already queued no longer make the socket readable.
        // A timeout of 0 still gets this one pass.
        while (XPending(impl->display) > 0)
        {
            XEvent e;
            XNextEvent(impl->display, &e);
            impl->handle(e);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p { ConnectionNumber(impl->display), POLLIN, 0 };
        // The result does not matter: after an event, timeout or interruption the loop checks
        // queue and deadline again.
        poll(&p, 1, int(left));
    }
    return true;
}
