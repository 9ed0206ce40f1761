// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a program that talks to a terminal needs to know about its standard
// streams. Backend: Terminal_linux.cpp (isatty, TIOCGWINSZ). Threads: any.

namespace q480::platform
{

enum class StandardStream
{
    output,
    error
};

/** True when the stream is a terminal (a person reads it as it comes). */
bool isTerminal(StandardStream stream);

/** The terminal's width in columns; 0 when the stream is no terminal or the
    terminal does not say. */
int terminalColumns(StandardStream stream);

/** A write to a reader that has gone (a closed pipe) fails with an error
    instead of ending the program: a program that must finish what it does
    whatever becomes of its output calls this once. */
void ignoreBrokenPipes();

/** Sends standard error to `path` (created or emptied, mode 0600) from now
    on; false, with standard error unchanged, when it cannot be opened. */
bool redirectStandardError(const char* path);

} // namespace q480::platform
