// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the menus tests: a panel inside a real window (where a test needs
// one), access to the panel's records, and the items of a built menu.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "MainComponent.h"
#include "PanelTestSupport.h"

struct MainComponentTestAccess
{
    static VELTRIX_MIXER& mixer(MainComponent& p) { return p.mixer; }
    static VELTRIX_MIXER& shownMixer(MainComponent& p) { return p.shownMixer; }
    static juce::String& firmwareText(MainComponent& p) { return p.firmwareText; }
    static bool isUpdateDialogOpen(MainComponent& p) { return p.isUpdateDialogOpen; }
    static juce::MenuBarComponent& menuBar(MainComponent& p) { return *p.menuBar; }
    static juce::File& loaderToRun(MainComponent& p) { return p.loaderToRun; }
};

// One item of a built menu, as the user sees it.
struct ShownItem
{
    int id = 0; // 0: separator or sub-menu
    juce::String text;
    bool ticked = false, enabled = false, separator = false;
    std::vector<ShownItem> subMenu;
    bool operator==(const ShownItem& o) const
    {
        return id == o.id && text == o.text && ticked == o.ticked && enabled == o.enabled
               && separator == o.separator && subMenu == o.subMenu;
    }
};

inline std::vector<ShownItem> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<ShownItem> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& i = it.getItem();
        ShownItem s { i.itemID, i.text, i.isTicked, i.isEnabled, i.isSeparator, {} };
        if (i.subMenu != nullptr)
            s.subMenu = itemsOf(*i.subMenu);
        items.push_back(s);
    }
    return items;
}

inline void PrintTo(const ShownItem& s, std::ostream* os)
{
    *os << "{" << s.id << " \"" << s.text << "\"" << (s.ticked ? " ticked" : "") << (s.enabled ? "" : " disabled")
        << (s.separator ? " separator" : "") << (s.subMenu.empty() ? "" : " +submenu") << "}";
}

// Runs body on the message thread once a modal loop is running with a
// component that passes isExpected on top (it waits through anything the
// window system delivers first, such as a window being recreated).
inline void whenModal(std::function<bool(juce::Component*)> isExpected, std::function<void()> body)
{
    juce::Timer::callAfterDelay(10, [isExpected, body] {
        if (auto* c = juce::Component::getCurrentlyModalComponent(); c != nullptr && isExpected(c))
            body();
        else
            whenModal(isExpected, body);
    });
}

// The panel as the program shows it: content of a document window.
struct PanelWindow
{
    PrivateHome home;
    juce::DocumentWindow window { "Q480 Control Panel", juce::Colours::black, juce::DocumentWindow::closeButton };
    MainComponent* panel = nullptr;

    explicit PanelWindow(bool show = true)
    {
        panel = new MainComponent(true);
        window.setContentOwned(panel, true);
        window.centreWithSize(770, 641);
        if (show)
            window.setVisible(true);
    }
};
