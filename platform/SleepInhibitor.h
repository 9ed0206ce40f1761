// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the system from sleeping, shutting down or going idle while held.
//
// Backend: SleepInhibitor_linux.cpp (a systemd-logind inhibitor lock on the
// system bus). Threads: any, one at a time; acquire() waits for logind's answer.

#include <memory>
#include <string>

namespace q480::platform
{

class SleepInhibitor
{
public:
    virtual ~SleepInhibitor() = default;

    /** Takes the lock for `who` (the program's name) because of `why` (shown to
        the user by the system). True when it is held; false when the system
        offers none (no system bus, no logind, refused), with `whyNot` saying
        so. Taking it again while held keeps the one lock. */
    virtual bool acquire(const std::string& who, const std::string& why, std::string& whyNot) = 0;

    /** Lets go of the lock; nothing when none is held. The destructor does it too. */
    virtual void release() = 0;

    virtual bool held() const = 0;
};

/** The backend linked into this program. */
std::unique_ptr<SleepInhibitor> createSleepInhibitor();

} // namespace q480::platform
