// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's side of the firmware loader: where it lies and how it is run.
#include "LoaderLaunch.h"

#include "platform/ChildProcess.h"

juce::File loaderExecutable()
{
    return q480::platform::ownExecutable().getSiblingFile("q480-dfu-loader");
}

std::unique_ptr<q480::platform::DrainedChild> startLoaderCheck(const juce::File& loader)
{
    return q480::platform::DrainedChild::start(loader, { "/check" });
}

juce::String loaderFailureMessage(const juce::File& loader)
{
    const auto path = loader.getFullPathName();
    if (!loader.existsAsFile())
        return "The firmware loader was not found.\n\nLooked for: " + path;
    return "The firmware loader could not be started.\n\nPath: " + path;
}
