// SPDX-License-Identifier: GPL-3.0-or-later
// The menu bar model: the menus, their ticks and what their items do.
//
// The menus keep no state: ticks, the rate ticks and the "Update" menu are
// worked out each time the framework builds a menu. Message thread only.
#include "MainComponent.h"
#include "RegisterDeviceCallBacks.h"
#include "WindowPosition.h"

using namespace juce;

namespace
{
// Item identifiers: what menuItemSelected receives.
enum MenuItem
{
    alwaysOnTopItem = 8192,
    restoreDefaultsItem = 8195,
    runOnStartupItem = 8196,
    aboutItem = 8199,
    versionItem = 8200,
    updateItem = 8201,
    savePresetItem = 8202,
    loadPresetItem = 8203,
    quitItem = 8204,
    firstRateItem = 8448 // + n: entry n of mixerSampleRates
};

// The Sample Rate menu: the rates the panel offers. Five-digit rates have two
// spaces before "Hz" so that the column lines up.
constexpr int menuRateCount = (int) std::size(mixerSampleRates);

String menuRateText(int hz)
{
    return String(hz) + (hz < 100000 ? "  Hz" : " Hz");
}

// Ctrl+Q on Linux (the command key elsewhere).
KeyPress quitKey()
{
    return KeyPress('q', ModifierKeys::commandModifier, 0);
}
} // namespace

bool MainComponent::isQuitKey(const KeyPress& key)
{
    return key == quitKey(); // letters compare in either case
}

void MainComponent::quitProgram()
{
    // The desktop's quit request: saves where the window is, then ends the
    // message loop, after which shutdown saves the settings.
    if (auto* application = JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

StringArray MainComponent::getMenuBarNames()
{
    StringArray names { "File", "Config", "Help" };
    if (isFirmwareMismatch(mixer.firmwareMajor, mixer.firmwareMinor))
        names.add("Update");
    return names;
}

PopupMenu MainComponent::getMenuForIndex(int topLevelMenuIndex, const String&)
{
    PopupMenu menu;
    switch (topLevelMenuIndex)
    {
        case 0:
        {
            auto* window = getTopLevelComponent();
            const bool onTop = window != this && window->isAlwaysOnTop();
            menu.addItem(alwaysOnTopItem, "Always on Top", true, onTop);
            menu.addSeparator();
            readLoginItemState(); // the user may have changed it meanwhile
            menu.addItem(runOnStartupItem, "Run on system startup", true, loginItemPresent);
            menu.addSeparator();
            menu.addItem(savePresetItem, "Save Preset...");
            menu.addItem(loadPresetItem, "Load Preset...");
            menu.addSeparator();
            {
                PopupMenu::Item quit("Quit");
                quit.itemID = quitItem;
                quit.shortcutKeyDescription = quitKey().getTextDescriptionWithIcons();
                menu.addItem(std::move(quit));
            }
            break;
        }
        case 1:
        {
            menu.addItem(restoreDefaultsItem, "Restore Defaults");
            menu.addSeparator();
            const String current(currentSampleRateForMenu());
            PopupMenu rates;
            for (int n = 0; n < menuRateCount; ++n)
                rates.addItem(firstRateItem + n, menuRateText(mixerSampleRates[n]), true, String(mixerSampleRates[n]) == current);
            menu.addSubMenu("Sample Rate", rates);
            break;
        }
        case 2:
            menu.addItem(aboutItem, "About");
            menu.addSeparator();
            menu.addItem(versionItem, String(PanelIdentity::applicationName) + " v" + PanelIdentity::applicationVersion);
            break;
        case 3:
            if (isFirmwareMismatch(mixer.firmwareMajor, mixer.firmwareMinor))
                menu.addItem(updateItem, "Update");
            break;
        default:
            break;
    }
    return menu;
}

int MainComponent::currentSampleRateForMenu()
{
    auto* audio = audioSystem();
    double in = 0, out = 0;
    const bool inRead = audio != nullptr && audio->getNominalSampleRate(gInAudioObjectID.load(), in);
    const bool outRead = audio != nullptr && audio->getNominalSampleRate(gOutAudioObjectID.load(), out);

    double current = 0;
    if (inRead && outRead && in == out)
        current = in;
    else if (outRead && hw_setSampleRate((int) out))
        current = out; // the input follows the output
    // A rate of 0 (unknown) ticks nothing.
    return (int) current;
}

void MainComponent::menuItemSelected(int menuItemID, int)
{
    // Reachable with or without a device.
    switch (menuItemID)
    {
        case aboutItem: runAboutWindow(); break;
        case versionItem: return;
        case updateItem: showUpdateDialog(); break;
        case quitItem: quitProgram(); return;
        default: break;
    }

    // The options need a device: the panel is disabled while there is none.
    if (!isEnabled())
        return;

    if (menuItemID == alwaysOnTopItem)
    {
        if (auto* window = getTopLevelComponent(); window != this)
        {
            // Changed in place by the window manager, and kept for the next
            // start.
            window->setAlwaysOnTop(!window->isAlwaysOnTop());
            settings().setValue(alwaysOnTopKey, window->isAlwaysOnTop() ? "1" : "0");
        }
    }
    else if (menuItemID == runOnStartupItem)
    {
        readLoginItemState();
        setLaunchAtLogin(!loginItemPresent);
    }
    else if (menuItemID == savePresetItem)
    {
        runSavePresetDialog();
        return;
    }
    else if (menuItemID == loadPresetItem)
    {
        runLoadPresetDialog();
        return;
    }
    else if (menuItemID == restoreDefaultsItem)
    {
        restoreDefaultsFromMenu();
    }
    else if (menuItemID >= firstRateItem && menuItemID < firstRateItem + menuRateCount)
    {
        const int hz = mixerSampleRates[menuItemID - firstRateItem];
        hw_setSampleRate(hz);
        mixer.sampleRate = hz;
    }

    menuItemsChanged();
    saveMixerProperties();
}

void MainComponent::restoreDefaultsFromMenu()
{
    if (auto* window = getTopLevelComponent(); window != this)
        window->centreWithSize(610, 508);

    resetMixer();
    restoreMixerProperties(&mixer);
    saveMixerProperties();
    shownMixer = mixer;
    const VELTRIX_MIXER defaults = mixer;

    hw_setSampleRate(defaultSampleRate);
    mixer.sampleRate = defaultSampleRate;

    updatePanel();
    initValuesToHardware(defaults);
    saveMixerProperties();
}
