// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting a helper program as a child and waiting for it. Backend:
// ChildProcess_linux.cpp (posix_spawn; shipped).
//
// Thread: any; see each call.

#include <juce_core/juce_core.h>

#include <memory>

namespace q480::platform
{

/** A child whose standard output and standard error are joined into one pipe
    that this side reads and discards as it comes, without ever blocking: the
    caller asks hasEnded() from its own loop (a timer, say) and stays free
    meanwhile. Started with the program's full path (no search, no shell),
    `arguments` as argv[1] onwards, and no other descriptor of this process.
    The child is never stopped from here.
    Thread: the one that started it, for every call. */
class DrainedChild
{
public:
    /** Starts the child; null, at once and with nothing started, when the pipe
        or the child cannot be made (for example when the program is missing
        or not executable). Waits up to 30 ms for a short-lived child to end
        before returning. */
    static std::unique_ptr<DrainedChild> start(const juce::File& program, const juce::StringArray& arguments);

    /** Closes this side of the pipe. A child still running is left to run;
        it is collected here if it has ended. */
    ~DrainedChild();

    /** Reads what the child has written so far (never waiting for more) and
        says whether it is over: true once the child has closed its output
        (normally by quitting) and its exit has been collected. */
    bool hasEnded();

    /** As hasEnded(), but waits up to timeoutMs for the child's output to
        end; for callers that may block. */
    bool waitUntilEnded(int timeoutMs);

    DrainedChild(const DrainedChild&) = delete;
    DrainedChild& operator=(const DrainedChild&) = delete;

private:
    DrainedChild(int processId, int readEnd, bool collected);
    bool drain();

    int pid;
    int fd;
    bool outputEnded = false;
    bool collected;
};

/** Starts the program at `program` (a full path; no search, no shell) with
    `arguments`, in a session of its own, with its standard input, output and
    error on /dev/null and no other descriptor of this process; does not wait.
    It goes on running when this process ends. Returns the child's process
    id, or 0 when it could not be started. */
int startInBackground(const juce::File& program, const juce::StringArray& arguments);

/** Whether a child from startInBackground has ended; an ended child is
    collected here, so ask until it says true or stop asking. */
bool backgroundChildHasEnded(int processId);

/** Whether a process with this id exists (it may be another user's). */
bool processIsRunning(int processId);

/** This process's id. */
int ownProcessId();

/** Replaces this process with `program` (a full path, no search, no shell)
    run with `arguments`; the standard streams, the terminal and the process
    id stay. Returns only when that failed, with what went wrong. */
juce::String replaceProcess(const juce::File& program, const juce::StringArray& arguments);

/** The running program's own executable, as the kernel knows it
    (/proc/self/exe): its real path, whatever folder or name it was started
    from. The framework's answer is built from argv[0], which a start through
    PATH leaves as a bare name. */
juce::File ownExecutable();

/** Replaces the running program with `program` (a full path; no search, no
    shell), `arguments` as argv[1] onwards, in the same process: its id,
    parent and standard input, output and error stay; every other descriptor
    this process opened close-on-exec goes. The environment is this process's
    with `environmentChanges` set over it. Returns only when that failed
    (false); nothing of this process has changed then.
    Thread: any, but every other thread of the process ends with it. */
bool replaceProcessImage(const juce::File& program, const juce::StringArray& arguments,
                         const juce::StringPairArray& environmentChanges);

} // namespace q480::platform
