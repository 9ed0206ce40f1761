// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The login item: an entry that makes the session start the control panel at
// login. Backends: LoginItem_linux.cpp (XDG autostart desktop entries,
// shipped) and LoginItem_virtual.cpp (an in-memory list, see LoginItem_virtual.h).

#include <juce_core/juce_core.h>

#include <optional>

namespace q480::platform
{

/** A login entry that starts this program. */
struct LoginItemEntry
{
    juce::File location; ///< where the entry is kept (the desktop entry file on Linux)
};

/** The first login entry that starts the program installed at `executable`,
    or none. Entries that start another program, or are hidden, do not count. */
std::optional<LoginItemEntry> getLoginItem(const juce::File& executable);

/** true: make sure such an entry exists (added after the others); false: make
    sure the first one is gone. Other entries are never touched. */
void setLaunchAtLogin(bool launch, const juce::File& executable);

/** An entry this program wrote for an earlier installation whose program is
    gone (an upgrade moved the programs to another folder) starts nothing and
    would leave the user's "start at login" silently off. When no entry starts
    `executable`, the first such dead entry of ours (it names a program of the
    same file name that no longer exists) is rewritten to start `executable`.
    Entries whose program still exists, and other programs' entries, are left
    alone. True when an entry was mended. */
bool mendLoginItem(const juce::File& executable);

/** The same for the running program's own executable. */
std::optional<LoginItemEntry> getLoginItem();
void setLaunchAtLogin(bool launch);
bool mendLoginItem();

} // namespace q480::platform
