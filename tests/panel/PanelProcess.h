// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real q480-control-panel started by a test: its standard error kept in a
// file for the test's messages, its exit status read by the test. Still
// running at the end, it is killed with what it started.
#include "RunProgram.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>

class PanelProcess
{
public:
    // `launch` names the program, its arguments and environment; its standard
    // error goes to `errorFile`.
    PanelProcess(q480test::ProgramLaunch launch, juce::File errorFile)
        : stderrFile(std::move(errorFile)), child(withErrorFile(std::move(launch), stderrFile))
    {
    }

    // The exit status (128 + the signal that ended it), or -1 while it still
    // runs at the deadline.
    int waitForExit(int timeoutMs) { return child.wait(std::chrono::milliseconds(timeoutMs)); }

    void interrupt() { child.signal(SIGINT); }
    void signal(int number) { child.signal(number); }
    pid_t id() const { return child.id(); }
    juce::String errorOutput() const { return stderrFile.loadFileAsString(); }

private:
    static q480test::ProgramLaunch withErrorFile(q480test::ProgramLaunch launch, const juce::File& file)
    {
        launch.err = q480test::Output::file(file);
        return launch;
    }

    juce::File stderrFile;
    q480test::ChildProgram child;
};
