// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Script for the virtual desktop's status area (tests only; product code never
// includes this). No host is there until a test says so; every started item
// hears the host change, the clicks and the menu choices, asynchronously on
// the message thread. There is never an X11 tray (XEmbedTray::start is false).

#include "platform/StatusItem.h"

namespace q480::platform
{

struct VirtualStatusArea
{
    /** A host appears (the started items are shown) or goes away. */
    static void setHostPresent(bool present);

    /** The look of the item the host shows, or nullptr when none is shown. */
    static const StatusItemLook* shownItem();

    /** The user clicks the item the host shows. */
    static void click();

    /** The user chooses the entry with this id from the shown item's menu. */
    static void chooseMenuEntry(int id);

    /** Back to no host and no items (between tests). */
    static void reset();
};

} // namespace q480::platform
