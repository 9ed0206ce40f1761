// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Watches the X server for windows being mapped, from before a program starts:
// every top-level window created meanwhile is followed, so even a window
// mapped for a few milliseconds is seen. Xlib is kept out of this header (its
// macros clash with the framework's names).
#include <memory>
#include <sys/types.h>

class MapWatch
{
public:
    MapWatch(); // opens $DISPLAY and starts watching
    ~MapWatch();

    bool watching() const;

    // Handles what the server reported for timeoutMs and returns the number
    // of times a window of process pid (by _NET_WM_PID) was mapped since the
    // watch began. A status item's window (one marked for a system tray
    // to dock, _KDE_NET_WM_SYSTEM_TRAY_WINDOW_FOR) does not count: mapping it
    // is how it shows.
    int mapsOf(pid_t pid, int timeoutMs);

    // The same, but counting only what became a window of its own: maps of
    // pid's windows while they are children of the root window, status item
    // windows included, and pid's mapped windows handed back to the root
    // window (a tray that went away). A status item docked in a tray is
    // mapped as the tray's child and does not count.
    int rootMapsOf(pid_t pid, int timeoutMs);

    struct Impl;

private:
    bool handleEvents(int timeoutMs); // false when not watching
    std::unique_ptr<Impl> impl;
};
