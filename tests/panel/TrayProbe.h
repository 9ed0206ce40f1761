// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the X server shows of the system tray and of a program's windows, read
// afresh at each call. Xlib is kept out of this header (its macros clash with
// the framework's names).
#include <string>
#include <sys/types.h>

namespace trayprobe
{
// Whether a system tray owns the screen's _NET_SYSTEM_TRAY_S<n> selection.
bool trayOwned();
// The icon size the tray announces (_NET_SYSTEM_TRAY_ICON_SIZE), or 0.
int trayIconSize();

// A window of process pid that asks a tray to dock it (a tray icon window).
struct TrayIcon
{
    bool exists = false;
    bool inTray = false;   // a descendant of another window than the root
    bool viewable = false; // mapped, and all its ancestors too
    int x = 0, y = 0;      // on the screen
    int width = 0, height = 0;
};
TrayIcon trayIconOf(pid_t pid);

// Whether process pid's window titled title is viewable.
bool windowViewable(pid_t pid, const std::string& title);
// That window's id ("0x..."), or empty.
std::string windowIdOf(pid_t pid, const std::string& title);

// Whether a pop-up (an override-redirect window of some size) of another
// process than pid is on the screen: a menu the tray shows.
bool popupShownBesides(pid_t pid);
} // namespace trayprobe
