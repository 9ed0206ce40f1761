// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's item in the desktop's status area (tray).
//
// Backends: StatusItem_linux.cpp (a StatusNotifierItem on the session bus
// through sd-bus, shipped) and StatusItem_virtual.cpp (scripted, see
// StatusItem_virtual.h).
//
// Threads: create, start and destroy on the message thread; the handlers run
// there too, never from inside start().

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace q480::platform
{

/** One size of the icon: width x height pixels, rows top down, each pixel
    4 bytes A, R, G, B (not premultiplied). */
struct StatusItemPixmap
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> argb;
};

struct StatusItemLook
{
    std::string id;    ///< stable name of the program
    std::string title; ///< shown as the item's name and tooltip
    std::vector<StatusItemPixmap> icons;
};

class StatusItem
{
public:
    /** The user clicked the item (any button). */
    using Activated = std::function<void()>;
    /** True: a host of the desktop shows the item now. False: none does (none
        was found, or it went away); the caller shows its own fallback. */
    using HostChanged = std::function<void(bool shown)>;

    virtual ~StatusItem() = default;

    /** Publishes the item and looks for the desktop's host, now and whenever
        one appears later. Returns false when the desktop offers no such
        mechanism at all (for example no session bus): nothing is called then.
        Call once. */
    virtual bool start(const StatusItemLook& look, Activated onActivate, HostChanged onHostChanged) = 0;
};

/** The backend linked into this program. */
std::unique_ptr<StatusItem> createStatusItem();

} // namespace q480::platform
