// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ending the program on SIGTERM, SIGINT and SIGHUP (logout, shutdown, Ctrl+C,
// a closed terminal) through its normal quit path, so that what the user
// changed is saved and what the program holds is given back.
//
// The handler only writes one byte to a pipe (all a signal handler may safely
// do); the message loop reads the pipe and calls onQuit on the message thread.
#include <functional>

// Call on the message thread once the message loop exists (the framework
// installs its own SIGINT handler then; this one replaces it). onQuit runs
// once for each signal that arrives; it should be safe to call again.
namespace q480::platform
{

void quitOnSignals(std::function<void()> onQuit);

} // namespace q480::platform
