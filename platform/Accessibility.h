// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop's assistive technologies (screen readers): while a bridge
// lives, every window of the program, with its accessibility handlers, is
// published to them, and they can read and operate it. Message thread.
//
// The bridge costs nothing while no assistive technology listens: it starts no
// thread and no timer, and it wakes only when a client asks it something.
#include <memory>

namespace q480::platform
{
class AccessibilityBridge
{
public:
    virtual ~AccessibilityBridge() = default;

    /** Starts publishing (the connection is made in the background; a
        desktop without an accessibility bus leaves the bridge idle). At most
        one bridge runs per process: a second start gives an idle one. */
    static std::unique_ptr<AccessibilityBridge> start();
};
} // namespace q480::platform
