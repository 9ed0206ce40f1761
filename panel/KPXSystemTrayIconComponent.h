#pragma once
// The panel's status item: an icon in the desktop's tray. A click (release of
// any mouse button) tells the listeners "try_icon_clicked"; the message is
// queued and reaches them later on the message thread.
//
// On Linux the icon is an X11 tray icon: on a desktop without a tray host it
// shows nowhere, and the panel is reached by starting the program again.
#include <juce_gui_extra/juce_gui_extra.h>

class KPXSystemTrayIconComponent : public juce::SystemTrayIconComponent, public juce::ActionBroadcaster
{
public:
    // The message sent on a click; compared exactly.
    static constexpr const char* clickMessage = "try_icon_clicked";

    KPXSystemTrayIconComponent() = default;
    ~KPXSystemTrayIconComponent() override = default;

    void mouseDown(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent&) override { sendActionMessage(clickMessage); }
    void mouseDoubleClick(const juce::MouseEvent&) override {}

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KPXSystemTrayIconComponent)
};
