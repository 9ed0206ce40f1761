// SPDX-License-Identifier: GPL-3.0-or-later
// Construction and teardown of the panel, in the order the rest of the
// program relies on, and the settings the panel owns.
#include "MainComponent.h"
#include "KPXSystemTrayIconComponent.h"
#include "Q480AboutWindow.h"
#include "RegisterDeviceCallBacks.h"
#include "platform/LoginItem.h"

using namespace juce;

MainComponent::MainComponent(bool restoreDefaults)
{
    // The pictures of the panel's own first size, and with "/default" those
    // of the window's default width, decode on worker threads while the menu
    // bar (its fonts), the settings and the controls are made; the resizes
    // below take them from there.
    decodePicturesAhead(PanelLayout::pictureSetForWidth(770));
    if (restoreDefaults)
        decodePicturesAhead(PanelLayout::pictureSetForWidth(defaultWindowWidth));

    // The menu bar first, for this component's own menus; the look-and-feel
    // is a member and exists already.
    menuBar = std::make_unique<MenuBarComponent>(this);
    addAndMakeVisible(*menuBar);
#if JUCE_MAC
    menuBar->setModel(nullptr);
    MenuBarModel::setMacMainMenu(this);
#else
    // No global menu bar: the in-window bar keeps the model and is drawn
    // transparent over the top of the picture.
    menuBar->setLookAndFeel(&lookAndFeel);
#endif

    // An entry left by an earlier installation, whose program has moved,
    // starts this one again from now on.
    q480::platform::mendLoginItem();
    // Nothing is saved while the panel (or its window) is disabled.
    readLoginItemState();
    settingsStore = std::make_unique<MixerSettings>(
        PanelIdentity::applicationVersion,
        MixerSettingsHooks { [this] { return isEnabled(); },
                             [this] { return loginItemPresent; },
                             [this](bool launch) { setLaunchAtLogin(launch); } });

    if (restoreDefaults)
    {
        resetMixer();
        restoreMixerProperties(&mixer);
        // The audio devices are not known yet this early, so this only
        // reaches them when they were found before; the record asks for
        // 96000 Hz at the next arrival either way.
        hw_setSampleRate(defaultSampleRate);
        mixer.sampleRate = defaultSampleRate;
        saveMixerProperties();
        if (!loginItemPresent)
            setLaunchAtLogin(true);
    }

    createControls();
    setUpKeyboardAndAccessibility();
    setSize(770, 641);
    enableUIItmes(false);
    createAboutWindow();
    registerDeviceCallbacks();

    createSysTry();
    if (!restoreDefaults)
        closeOrExitCalled();
}

MainComponent::~MainComponent()
{
    // Device notices, audio listeners and the reader end before anything
    // they reach goes.
    unregisterDeviceCallbacks();
    tearDownKeyboard();
#if JUCE_MAC
    MenuBarModel::setMacMainMenu(nullptr);
#endif
    menuBar->setLookAndFeel(nullptr);
    menuBar.reset();

    // Children that use the look-and-feel go before it.
    Q480masterSlider->setLookAndFeel(nullptr);
    labelMasterVolume->setLookAndFeel(nullptr);

    deleteAboutWindow();
    deleteSysTry();
}

void MainComponent::readLoginItemState()
{
    loginItemPresent = q480::platform::getLoginItem().has_value();
}

void MainComponent::setLaunchAtLogin(bool launch)
{
    q480::platform::setLaunchAtLogin(launch);
    readLoginItemState();
}

void MainComponent::savedWindowPosition(const String& state)
{
    settingsStore->savedWindowPosition(state);
}

void MainComponent::saveMixerProperties()
{
    settingsStore->saveMixerProperties(mixer);
}

void MainComponent::restoreMixerProperties(VELTRIX_MIXER* target)
{
    settingsStore->restoreMixerProperties(target);
}

void MainComponent::resetMixer()
{
    settingsStore->resetMixer();
}
