#include "PanelCommandLine.h"

bool isRestoreDefaultsCommandLine(const juce::String& commandLine)
{
    return commandLine.equalsIgnoreCase("/default") || commandLine.equalsIgnoreCase("/defaults");
}
