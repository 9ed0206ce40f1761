// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// System sleep and wake notices.
//
// Backends: PowerNotices_linux.cpp (systemd-logind over the system D-Bus,
// shipped) and PowerNotices_virtual.cpp (scripted, see PowerNotices_virtual.h).

#include <functional>
#include <memory>

namespace q480::platform
{

enum class PowerEvent
{
    willSleep,   ///< the system is about to sleep
    willPowerOn, ///< the system is waking (not reported on Linux: logind has no such step)
    hasPoweredOn ///< the system has woken
};

class PowerNotices
{
public:
    using Handler = std::function<void(PowerEvent)>;

    virtual ~PowerNotices() = default;

    /** Starts delivering sleep and wake notices on the message thread. Returns
        false when the system offers none (for example no system bus); that is
        not an error, nothing is delivered then. Call on the message thread,
        once. No handler runs after destruction. */
    virtual bool start(Handler onPowerEvent) = 0;
};

/** The backend linked into this program. */
std::unique_ptr<PowerNotices> createPowerNotices();

} // namespace q480::platform
