// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's status item: where it is shown, creating it and hearing its
// clicks and its menu.
#include "KPXSystemTrayIconComponent.h"

#include "MainComponent.h"
#include "PanelBinaryData.h"

using namespace juce;

namespace
{
// Sizes offered to the status area's host, which picks the nearest.
constexpr int pixmapSizes[] = { 16, 22, 24, 32, 48, 64 };
} // namespace

// The framework puts the component on the desktop itself; its window goes
// again at once: one is made only for a tray, and mapped once the tray has it.
KPXSystemTrayIconComponent::KPXSystemTrayIconComponent() : hasWindowSystem(getWindowHandle() != nullptr)
{
    if (isOnDesktop())
        removeFromDesktop();
}

KPXSystemTrayIconComponent::~KPXSystemTrayIconComponent()
{
    statusItem.reset();
    if (tray != nullptr)
        tray->undock();
    tray.reset();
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

std::vector<q480::platform::StatusItemMenuEntry> KPXSystemTrayIconComponent::menuEntries()
{
    return { { showEntry, "Show Q480 Control Panel" }, { 0, "" }, { quitEntry, "Quit" } };
}

File KPXSystemTrayIconComponent::installedIconTheme(const File& executable)
{
    // Installed as <prefix>/lib/q480/<program>, the theme in <prefix>/share/icons.
    const File icons = executable.getParentDirectory().getParentDirectory().getParentDirectory().getChildFile("share/icons");
    const String fileName = String(iconThemeName) + ".png";
    for (const auto& entry : RangedDirectoryIterator(icons.getChildFile("hicolor"), false, "*", File::findDirectories))
        if (entry.getFile().getChildFile("apps").getChildFile(fileName).existsAsFile())
            return icons;
    return {};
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
    const File theme = installedIconTheme(File::getSpecialLocation(File::currentExecutableFile));
    if (theme != File())
    {
        look.iconName = iconThemeName;
        look.iconThemePath = theme.getFullPathName().toStdString();
    }
    look.menu = menuEntries();

    SafePointer<KPXSystemTrayIconComponent> self(this);
    if (hasWindowSystem)
    {
        tray = q480::platform::createXEmbedTray();
        if (!tray->start([self](bool) {
                if (self != nullptr)
                    self->trayChanged();
            }))
            tray.reset();
    }

    statusItem = q480::platform::createStatusItem();
    const bool started = statusItem->start(
        look,
        [self] {
            if (self != nullptr)
                self->sendActionMessage(clickMessage);
        },
        [self](bool shown) {
            if (self != nullptr)
                self->hostChanged(shown);
        },
        [self](int id) {
            if (self != nullptr)
                self->menuChosen(id);
        });
    // Until the status area answers, nothing shows; without a session bus
    // the tray is the only way.
    statusAreaAnswered = !started;
    updateTrayIcon();
}

void KPXSystemTrayIconComponent::hostChanged(bool shown)
{
    inStatusArea = shown;
    statusAreaAnswered = true;
    updateTrayIcon();
}

void KPXSystemTrayIconComponent::menuChosen(int id)
{
    if (id == showEntry)
        sendActionMessage(clickMessage);
    else if (id == quitEntry && onQuitChosen)
        onQuitChosen();
}

void KPXSystemTrayIconComponent::trayChanged()
{
    // Another tray (or none): whatever the last one did, this one is asked.
    if (trayRequested)
        removeTrayIcon();
    trayRefused = false;
    updateTrayIcon();
}

void KPXSystemTrayIconComponent::updateTrayIcon()
{
    const bool wanted = statusAreaAnswered && !inStatusArea && tray != nullptr && tray->managerPresent() && !trayRefused;
    if (wanted && !trayRequested)
        dockTrayIcon();
    else if (!wanted && trayRequested)
        removeTrayIcon();
}

void KPXSystemTrayIconComponent::dockTrayIcon()
{
    // A fresh window each time: one a tray has had is gone with it.
    setVisible(false);
    if (isOnDesktop())
        removeFromDesktop();
    const int size = tray->iconSize();
    setSize(size, size);
    // The window's depth must be the one the tray embeds: 32 bits (with
    // alpha) only for a tray that asks for it, else the screen's own.
    setOpaque(!tray->takesTransparentIcons());
    addToDesktop(0); // unmapped: the component is not visible
    // The framework's own requests for the new window (its size hints among
    // them) reach the X server before the tray is asked, or they would
    // replace the hints the tray sizes the icon by.
    ApplicationPresence::flushWindowSystem();
    SafePointer<KPXSystemTrayIconComponent> self(this);
    trayRequested = tray->dock(reinterpret_cast<uintptr_t>(getWindowHandle()), [self](bool docked) {
        if (self != nullptr)
            self->trayDockChanged(docked);
    });
}

void KPXSystemTrayIconComponent::trayDockChanged(bool docked)
{
    trayDocked = docked;
    if (docked)
    {
        // A child of the tray now: showing it maps it there, nowhere else.
        setVisible(true);
        repaint();
        return;
    }
    // Handed back (already unmapped) by a tray that went or refused it:
    // gone, until another tray is there.
    removeTrayIcon();
    trayRefused = true;
}

void KPXSystemTrayIconComponent::removeTrayIcon()
{
    if (tray != nullptr)
        tray->undock();
    trayRequested = false;
    trayDocked = false;
    setVisible(false);
    if (isOnDesktop())
        removeFromDesktop(); // the tray drops the icon with its window
}

void KPXSystemTrayIconComponent::paint(Graphics& g)
{
    // An opaque icon cannot show the tray through it: it gets a dark ground,
    // which the logo's dark ring blends into.
    if (isOpaque())
        g.fillAll(Colour(0xff202020));
    if (trayImage.isValid())
        g.drawImage(trayImage, getLocalBounds().toFloat(), RectanglePlacement::centred);
}

void MainComponent::createSysTry()
{
    if (trayIcon != nullptr)
        return;

    trayIcon = std::make_unique<KPXSystemTrayIconComponent>();
    trayIcon->onQuitChosen = [this] { quitProgram(); };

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
