// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel's status item. A click (release of any mouse button) tells the
// listeners "try_icon_clicked"; the message is queued and reaches them later
// on the message thread.
//
// On Linux the item goes to the desktop's status area (a StatusNotifierItem
// with a menu, which KDE Plasma, GNOME with the AppIndicator extension, XFCE,
// LXQt and others show) while a host is there. While none is, and an X11
// system tray is there, it is a tray icon docked in that tray (and only
// there: with no tray it is never mapped as a window of its own). A host or
// tray appearing later takes the item over. On a desktop with neither it
// shows nowhere, and the panel is reached by starting the program again.
#include "platform/StatusItem.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

class KPXSystemTrayIconComponent : public juce::SystemTrayIconComponent, public juce::ActionBroadcaster
{
public:
    // The message sent on a click; compared exactly.
    static constexpr const char* clickMessage = "try_icon_clicked";
    // The icon's name in the icon theme the program installs.
    static constexpr const char* iconThemeName = "q480-control-panel";

    KPXSystemTrayIconComponent();
    ~KPXSystemTrayIconComponent() override;

    void mouseDown(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent&) override { sendActionMessage(clickMessage); }
    void mouseDoubleClick(const juce::MouseEvent&) override {}
    void paint(juce::Graphics&) override;

    // Runs when "Quit" is chosen from the item's menu ("Show Q480 Control
    // Panel" is a click). Message thread.
    std::function<void()> onQuitChosen;

    // Shows the item with this icon and title, in the status area or as a
    // tray icon (see above). An invalid icon shows nothing. Once only.
    void showItem(const juce::Image& icon, const juce::String& title);

    // True while a status-area host shows the item (there is no tray icon then).
    bool isInStatusArea() const noexcept { return inStatusArea; }
    // True while the icon is docked in an X11 system tray.
    bool isInTray() const noexcept { return trayDocked; }

    // The icon at size x size pixels as the status area takes it: A, R, G, B
    // bytes per pixel, not premultiplied, rows top down.
    static q480::platform::StatusItemPixmap toPixmap(const juce::Image& icon, int size);

    // The menu of the status-area item, and its entries' ids.
    enum MenuEntry
    {
        showEntry = 1,
        quitEntry = 2
    };
    static std::vector<q480::platform::StatusItemMenuEntry> menuEntries();

    // The icon theme folder (…/share/icons) installed with the program at
    // executable, when it holds the program's icon; else empty.
    static juce::File installedIconTheme(const juce::File& executable);

private:
    void hostChanged(bool shown);
    void menuChosen(int id);
    // Docks or removes the tray icon as the status area and the tray say.
    void updateTrayIcon();
    void dockTrayIcon();
    void removeTrayIcon();
    void trayDockChanged(bool docked);
    void trayChanged();

    std::unique_ptr<q480::platform::StatusItem> statusItem;
    std::unique_ptr<q480::platform::XEmbedTray> tray;
    juce::Image trayImage;
    bool inStatusArea = false;
    bool statusAreaAnswered = false; // until then it may yet show the item
    bool trayRequested = false;      // the tray was asked to dock the icon
    bool trayDocked = false;
    bool trayRefused = false;   // this tray handed the icon back: not asked again
    const bool hasWindowSystem; // false headless: no tray icon can exist

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KPXSystemTrayIconComponent)
};
