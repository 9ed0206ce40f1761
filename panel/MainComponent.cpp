// SPDX-License-Identifier: GPL-3.0-or-later
// Construction and teardown of the panel, in the order the rest of the
// program relies on, and the settings the panel owns.
#include "MainComponent.h"
#include "KPXSystemTrayIconComponent.h"
#include "Q480AboutWindow.h"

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

    if (restoreDefaults)
        session.restoreDefaultsAtStart();

    createControls();
    setUpKeyboardAndAccessibility();
    setSize(770, 641);
    enableUIItmes(false);
    createAboutWindow();
    session.registerDeviceCallbacks();

    createSysTry();
    if (!restoreDefaults)
        closeOrExitCalled();
}

MainComponent::~MainComponent()
{
    // Device notices, audio listeners and the reader end before anything
    // they reach goes.
    session.unregisterDeviceCallbacks();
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

void MainComponent::savedWindowPosition(const String& state)
{
    settings().savedWindowPosition(state);
}

void MainComponent::saveMixerProperties()
{
    session.saveMixerProperties();
}

void MainComponent::restoreMixerProperties(VELTRIX_MIXER* target)
{
    session.restoreMixerProperties(target);
}

void MainComponent::resetMixer()
{
    session.resetMixer();
}
