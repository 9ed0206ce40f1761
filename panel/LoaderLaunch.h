// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting the firmware loader from the panel. The two programs are installed
// side by side in one folder (<libexecdir>/q480/), so the loader is found
// beside the panel's own executable.
#include <juce_core/juce_core.h>

// The loader executable: "q480-dfu-loader" beside the running program's own
// executable (its real path, after symbolic links).
juce::File loaderExecutable();

// Starts the loader in its check mode (the single argument "/check"), reads
// and discards its output and returns when it has quit. Blocks the calling
// thread meanwhile. Returns false at once, and does nothing else, when the
// loader is missing or cannot be started.
bool runLoaderCheck(const juce::File& loader = loaderExecutable());

// What the user is told when runLoaderCheck(loader) failed: what went wrong
// (missing, or there but not startable) and the path looked at.
juce::String loaderFailureMessage(const juce::File& loader);
