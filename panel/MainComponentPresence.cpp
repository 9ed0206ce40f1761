// SPDX-License-Identifier: GPL-3.0-or-later
// Background and foreground presence of the program.
#include "MainComponent.h"
#include "platform/Memory.h"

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
        {
            window->setVisible(false);
            // A native window can be mapped while its component is marked
            // hidden (recreating a window maps it): unmap it all the same.
            if (auto* peer = window->getPeer())
                peer->setVisible(false);
        }
    flushWindowSystem();
    // A hidden window keeps no back buffer, and nothing is resized in the
    // background: what the heap kept for reuse goes back.
    q480::platform::returnFreeMemory();
}

void ApplicationPresence::flushWindowSystem()
{
    // The X connection buffers requests until its next round trip; with no
    // event coming in, an unmap could otherwise wait indefinitely. Asking for
    // the pointer position is such a round trip.
    Desktop::getInstance().getMainMouseSource().getScreenPosition();
}

void ApplicationPresence::show() noexcept
{
    applicationHidden = false;
}

void MainComponent::closeOrExitCalled()
{
    if (!SystemStats::isRunningInAppExtensionSandbox())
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
