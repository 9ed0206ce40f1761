// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's status item: where it is shown, creating it and hearing its clicks.
#include "KPXSystemTrayIconComponent.h"

#include "MainComponent.h"
#include "PanelBinaryData.h"

using namespace juce;

namespace
{
// Sizes offered to the status area's host, which picks the nearest.
constexpr int pixmapSizes[] = { 16, 22, 24, 32, 48, 64 };
} // namespace

// The framework puts the component on the desktop itself.
KPXSystemTrayIconComponent::KPXSystemTrayIconComponent() : hasWindowSystem(getWindowHandle() != nullptr) {}

KPXSystemTrayIconComponent::~KPXSystemTrayIconComponent()
{
    statusItem.reset();
}

q480::platform::StatusItemPixmap KPXSystemTrayIconComponent::toPixmap(const Image& icon, int size)
{
    q480::platform::StatusItemPixmap pixmap;
    const Image scaled = icon.rescaled(size, size, Graphics::highResamplingQuality).convertedToFormat(Image::ARGB);
    pixmap.width = size;
    pixmap.height = size;
    pixmap.argb.reserve(size_t(size) * size_t(size) * 4u);
    const Image::BitmapData pixels(scaled, Image::BitmapData::readOnly);
    for (int y = 0; y < size; ++y)
    {
        for (int x = 0; x < size; ++x)
        {
            const Colour c = pixels.getPixelColour(x, y); // not premultiplied
            pixmap.argb.insert(pixmap.argb.end(), { c.getAlpha(), c.getRed(), c.getGreen(), c.getBlue() });
        }
    }
    return pixmap;
}

void KPXSystemTrayIconComponent::showItem(const Image& icon, const String& title)
{
    if (statusItem != nullptr || !icon.isValid())
        return;
    trayImage = icon;

    q480::platform::StatusItemLook look;
    look.id = "q480-control-panel";
    look.title = title.toStdString();
    for (int size : pixmapSizes)
        look.icons.push_back(toPixmap(icon, size));

    statusItem = q480::platform::createStatusItem();
    SafePointer<KPXSystemTrayIconComponent> self(this);
    const bool started = statusItem->start(
        look,
        [self] {
            if (self != nullptr)
                self->sendActionMessage(clickMessage);
        },
        [self](bool shown) {
            if (self != nullptr)
                self->hostChanged(shown);
        });
    // Until the status area answers, nothing shows; without a session bus
    // the tray icon is the only way.
    if (!started)
        showTrayIcon(true);
}

void KPXSystemTrayIconComponent::hostChanged(bool shown)
{
    inStatusArea = shown;
    showTrayIcon(!shown);
}

void KPXSystemTrayIconComponent::showTrayIcon(bool show)
{
    if (!hasWindowSystem)
        return;
    if (show)
    {
        setIconImage(trayImage, trayImage); // docks the component's window in the X11 tray
    }
    else
    {
        setIconImage({}, {});
        if (isOnDesktop())
            removeFromDesktop(); // the tray drops the icon with its window
    }
}

void MainComponent::createSysTry()
{
    if (trayIcon != nullptr)
        return;

    trayIcon = std::make_unique<KPXSystemTrayIconComponent>();

    // If the picture cannot be loaded the component exists, showing nothing.
    const Image icon = ImageCache::getFromMemory(KPXBIN::temp_binary_data_16, KPXBIN::temp_binary_data_16Size);
    trayIcon->showItem(icon, PanelIdentity::applicationName);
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
