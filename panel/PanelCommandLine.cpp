/*
 * Compares the whole command line with fixed words, ignoring case; even a trailing space prevents
 * a match.
 */
#include "PanelCommandLine.h"

bool isRestoreDefaultsCommandLine(const juce::String& commandLine)
{
    return commandLine.equalsIgnoreCase("/default") || commandLine.equalsIgnoreCase("/defaults");
}

bool isShowWindowCommandLine(const juce::String& commandLine)
{
    return commandLine.equalsIgnoreCase("/show");
}
