// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's identity: its name is also its window title, the name of its
// settings file and of its instance channel.
namespace PanelIdentity
{
constexpr const char* applicationName = "Q480 Control Panel";
constexpr const char* applicationVersion = "1.3.0.0";
} // namespace PanelIdentity
