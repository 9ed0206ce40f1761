// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelCommandLine.h"

#include "MixerKeys.h"
#include "PanelIdentity.h"

// Matches the program's start arguments against the few words it knows, and builds the text for
// the starts that only print. The two window starts compare the whole command line in any case,
// while the information request compares a single argument exactly: "/SHOW" matches, "--HELP" does
// not. The functions share no state and need no order.
bool isRestoreDefaultsCommandLine(const juce::String& commandLine)
{
    return commandLine.equalsIgnoreCase("/default") || commandLine.equalsIgnoreCase("/defaults");
}

bool isShowWindowCommandLine(const juce::String& commandLine)
{
    return commandLine.equalsIgnoreCase("/show");
}

std::optional<juce::String> panelInformationRequest(const juce::StringArray& arguments, const juce::File& loader)
{
    // No argument, or several such as "--help /show", is not an information request.
    if (arguments.size() != 1)
        return std::nullopt;
    if (arguments[0] == "--version")
        return juce::String(PanelIdentity::applicationName) + " " + PanelIdentity::applicationVersion + "\n";
    // Past this test only the help text is left to build.
    if (arguments[0] != "--help" && arguments[0] != "-h")
        return std::nullopt;
    // A raw literal: its line breaks and leading spaces print as they stand. The rate comes from
    // the constant, and the loader's file is looked up on each call, a directory at that path
    // counting as missing.
    return juce::String(R"(Usage: q480-control-panel [/show | /default | /defaults]
       q480-control-panel --help | --version
The control panel of the Veltrix Q480 USB audio interface. It runs in the
background, reached through its icon in the desktop's status area; one panel
runs per user, and starting it again brings the running panel's window
forward (the second start ends at once).

  (nothing)            start in the background, as at login
  /show                start with the window shown (the menu entry does)
  /default, /defaults  restore the mixer's default settings, set the sample
                       rate to )"
                        + juce::String(defaultSampleRate) + R"( Hz, turn "Run on system startup" on and
                       show the window (any case; alone on the command line)
  --help, -h           print this and end
  --version            print the version and end

Firmware loader: )")
           + loader.getFullPathName() + (loader.existsAsFile() ? "" : " (missing)")
           + "\nSee q480-control-panel(1) and q480ctl(1).\n";
}
