// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel's status item. A click (release of any mouse button) tells the
// listeners "try_icon_clicked"; the message is queued and reaches them later
// on the message thread.
//
// On Linux the item goes to the desktop's status area (a StatusNotifierItem,
// which KDE Plasma, GNOME with the AppIndicator extension, XFCE and others
// show) while a host is there, and falls back to an X11 tray icon while none
// is; a host appearing later takes the item over. On a desktop with neither
// it shows nowhere, and the panel is reached by starting the program again.
#include "platform/StatusItem.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

class KPXSystemTrayIconComponent : public juce::SystemTrayIconComponent, public juce::ActionBroadcaster
{
public:
    // The message sent on a click; compared exactly.
    static constexpr const char* clickMessage = "try_icon_clicked";

    KPXSystemTrayIconComponent();
    ~KPXSystemTrayIconComponent() override;

    void mouseDown(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent&) override { sendActionMessage(clickMessage); }
    void mouseDoubleClick(const juce::MouseEvent&) override {}

    // Shows the item with this icon and title, in the status area or as a
    // tray icon (see above). An invalid icon shows nothing. Once only.
    void showItem(const juce::Image& icon, const juce::String& title);

    // True while a status-area host shows the item (there is no tray icon then).
    bool isInStatusArea() const noexcept { return inStatusArea; }

    // The icon at size x size pixels as the status area takes it: A, R, G, B
    // bytes per pixel, not premultiplied, rows top down.
    static q480::platform::StatusItemPixmap toPixmap(const juce::Image& icon, int size);

private:
    void hostChanged(bool shown);
    void showTrayIcon(bool show);

    std::unique_ptr<q480::platform::StatusItem> statusItem;
    juce::Image trayImage;
    bool inStatusArea = false;
    const bool hasWindowSystem; // false headless: no tray icon can exist

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KPXSystemTrayIconComponent)
};
