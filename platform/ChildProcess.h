// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting a helper program as a child and waiting for it. Backend:
// ChildProcess_linux.cpp (posix_spawn; shipped).
//
// Thread: any; the call blocks the calling thread until the child has closed
// its output.

#include <juce_core/juce_core.h>

namespace q480::platform
{

/** Starts the program at `program` (a full path; no search, no shell) with
    `arguments` (argv[1] onwards), its standard output and standard error joined
    into one pipe, and no other descriptor of this process. Reads and discards
    everything the child writes until the pipe reports end of file (normally
    when the child quits), then collects the child's exit. The child is never
    stopped from here.
    Returns false, at once, when the pipe or the child cannot be made (for
    example when the program is missing or not executable). */
bool runChildAndDrainOutput(const juce::File& program, const juce::StringArray& arguments);

/** Starts the program at `program` (a full path; no search, no shell) with
    `arguments`, in a session of its own, with its standard input, output and
    error on /dev/null and no other descriptor of this process; does not wait.
    It goes on running when this process ends. Returns the child's process
    id, or 0 when it could not be started. */
int startInBackground(const juce::File& program, const juce::StringArray& arguments);

/** Whether a child from startInBackground has ended; an ended child is
    collected here, so ask until it says true or stop asking. */
bool backgroundChildHasEnded(int processId);

/** The running program's own executable, as the kernel knows it
    (/proc/self/exe): its real path, whatever folder or name it was started
    from. The framework's answer is built from argv[0], which a start through
    PATH leaves as a bare name. */
juce::File ownExecutable();

} // namespace q480::platform
