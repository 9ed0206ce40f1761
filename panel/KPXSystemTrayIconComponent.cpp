// The panel's side of the status item: creating the icon and hearing its clicks.
#include "KPXSystemTrayIconComponent.h"

#include "MainComponent.h"
#include "PanelBinaryData.h"

using namespace juce;

void MainComponent::createSysTry()
{
    if (trayIcon != nullptr)
        return;

    // The framework puts the component on the desktop itself.
    trayIcon = std::make_unique<KPXSystemTrayIconComponent>();

    // Without a window system (headless) the component has no native window
    // and no icon can be docked: it exists, showing nothing, as it does when
    // the picture cannot be loaded.
    if (trayIcon->getWindowHandle() != nullptr)
    {
        const Image icon = ImageCache::getFromMemory(KPXBIN::temp_binary_data_16, KPXBIN::temp_binary_data_16Size);
        if (icon.isValid())
            trayIcon->setIconImage(icon, icon);
    }
    trayIcon->setIconTooltip(PanelIdentity::applicationName);
    trayIcon->showInfoBubble("Maravell", PanelIdentity::applicationName);
    trayIcon->addActionListener(this);
}

void MainComponent::deleteSysTry()
{
    if (trayIcon == nullptr)
        return;
    trayIcon->removeActionListener(this);
    trayIcon.reset();
}

void MainComponent::visibilityChanged()
{
    if (auto* window = getParentComponent(); window != nullptr && !window->isVisible() && trayIcon != nullptr)
        trayIcon->showInfoBubble("Maravell", PanelIdentity::applicationName);
}
