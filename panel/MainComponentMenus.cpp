// The menu bar model: the menus, their ticks and what their items do.
#include "MainComponent.h"

using namespace juce;

// No menus yet: the bar stays empty.
StringArray MainComponent::getMenuBarNames()
{
    return {};
}

PopupMenu MainComponent::getMenuForIndex(int, const String&)
{
    return {};
}

void MainComponent::menuItemSelected(int, int) {}
