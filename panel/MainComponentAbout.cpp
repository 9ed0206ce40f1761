// The About dialog of the Help menu: created hidden with the panel, run
// modally centred over it.
#include "MainComponent.h"
#include "Q480AboutWindow.h"

using namespace juce;

void MainComponent::createAboutWindow()
{
    aboutWindow = new Q480AboutWindow();
    DialogWindow::LaunchOptions options;
    options.dialogTitle = "About Q480";
    options.content.setOwned(aboutWindow);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    aboutDialog.reset(options.create());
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
    aboutDialog->runModalLoop();

    aboutDialog->setVisible(false);
    if (hasWindow)
        window->setAlwaysOnTop(wasOnTop);
}
