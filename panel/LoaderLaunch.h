// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting the firmware loader from the panel. The two programs are installed
// side by side in one folder (<libexecdir>/q480/), so the loader is found
// beside the panel's own executable.
#include <juce_core/juce_core.h>

#include <memory>

namespace q480::platform
{
class DrainedChild; // platform/ChildProcess.h
}

// The loader executable: "q480-dfu-loader" beside the running program's own
// executable (its real path, after symbolic links).
juce::File loaderExecutable();

// The loader started in its check mode (the single argument "/check"), its
// output read and discarded as it comes. Null, with nothing else done, when
// the loader is missing or cannot be started. The caller asks hasEnded()
// until it says true (the loader has closed its output and quit); nothing
// here blocks. Thread: the caller's, for every call.
std::unique_ptr<q480::platform::DrainedChild> startLoaderCheck(const juce::File& loader = loaderExecutable());

// What the user is told when startLoaderCheck(loader) failed: what went wrong
// (missing, or there but not startable) and the path looked at.
juce::String loaderFailureMessage(const juce::File& loader);
