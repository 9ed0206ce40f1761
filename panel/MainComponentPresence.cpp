// Background and foreground presence of the program.
#include "MainComponent.h"

using namespace juce;

namespace
{
bool applicationHidden = false; // message thread only
}

bool ApplicationPresence::isHidden() noexcept
{
    return applicationHidden;
}

void ApplicationPresence::hide()
{
    applicationHidden = true;
    auto& desktop = Desktop::getInstance();
    // Windows only: the status item is a desktop component too and stays.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = dynamic_cast<TopLevelWindow*>(desktop.getComponent(i)))
            window->setVisible(false);
}

void ApplicationPresence::show() noexcept
{
    applicationHidden = false;
}

void MainComponent::closeOrExitCalled()
{
    if (! SystemStats::isRunningInAppExtensionSandbox())
        ApplicationPresence::hide();
}

void MainComponent::bringToForeground(bool activate)
{
    ApplicationPresence::show();
    setVisible(true);
    if (auto* window = getTopLevelComponent(); window != nullptr && window != this)
    {
        window->setVisible(true);
        if (activate)
            window->toFront(true);
    }
}
