// SPDX-License-Identifier: GPL-3.0-or-later
// The About dialog of the Help menu: created hidden with the panel, run
// modally centred over it.
#include "MainComponent.h"
#include "Q480AboutWindow.h"

using namespace juce;

namespace
{
// The dialog the framework's launch options make (title bar of its own,
// Escape presses the close button, which hides it; the launch options'
// background colour), without their centring on the screen, which the
// framework cannot do before a display exists (headless tests): the dialog is
// placed each time it runs.
class AboutDialogWindow : public DialogWindow
{
public:
    explicit AboutDialogWindow(Component* ownedContent)
        : DialogWindow("About Q480", DialogWindow::LaunchOptions().dialogBackgroundColour, true, false)
    {
        setContentOwned(ownedContent, true);
        setResizable(false, false);
        setUsingNativeTitleBar(false);
    }
    void closeButtonPressed() override { setVisible(false); }
};
} // namespace

void MainComponent::createAboutWindow()
{
    aboutWindow = new Q480AboutWindow();
    aboutDialog = std::make_unique<AboutDialogWindow>(aboutWindow);
}

void MainComponent::deleteAboutWindow()
{
    // The content goes first; the dialog then finds its content gone.
    delete aboutWindow;
    aboutWindow = nullptr;
    aboutDialog.reset();
}

void MainComponent::runAboutWindow()
{
    if (aboutDialog == nullptr || aboutWindow == nullptr)
        return;

    auto* window = getTopLevelComponent();
    const bool hasWindow = window != this;
    const bool wasOnTop = hasWindow && window->isAlwaysOnTop();
    if (hasWindow)
        window->setAlwaysOnTop(false);

    const auto area = getScreenBounds();
    aboutWindow->firmwareLabel().setText(firmwareText, dontSendNotification);
    aboutDialog->setTopLeftPosition(area.getX() + (area.getWidth() - aboutDialog->getWidth()) / 2,
                                    area.getY() + (area.getHeight() - aboutDialog->getHeight()) / 2);
    aboutDialog->setResizable(false, false);
    // Its window is made at its first opening, where it opens. A window made
    // hidden at the screen's corner and moved before it was first shown came
    // up there now and then: the framework sets a new window's place again at
    // its first paint, from what it last heard, which can be the window
    // manager's passing report of the corner.
    if (!aboutDialog->isOnDesktop())
        aboutDialog->addToDesktop();
    aboutDialog->runModalLoop();

    aboutDialog->setVisible(false);
    if (hasWindow)
        window->setAlwaysOnTop(wasOnTop);
}
