// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowHandOver.h"

namespace WindowHandOver
{
// Writes and checks the text that carries a set of environment variables from one process to
// another. encode and decode share the header line and this list of names, so a name added here is
// both sent and accepted. decode stops at the first bad line and returns its reason in place of an
// environment.
const juce::StringArray& carriedVariables()
{
    static const juce::StringArray names { "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                           "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_SESSION_TYPE" };
    return names;
}

// The whole first line has to match; a header without a line feed passes too.
bool isWindowRequest(const juce::String& message)
{
    return message.upToFirstOccurrenceOf("\n", false, false) == header;
}

juce::String encode(const juce::StringPairArray& environment)
{
    juce::String text(header);
    text << "\n";
    for (const auto& name : carriedVariables())
        if (environment.containsKey(name))
            text << name << "=" << environment[name] << "\n";
    return text;
}

Decoded decode(const juce::String& message)
{
    if (!isWindowRequest(message))
        return { std::nullopt, "not a window request" };
    juce::StringPairArray environment(false);
    auto lines = juce::StringArray::fromLines(message.fromFirstOccurrenceOf("\n", false, false));
    lines.removeEmptyStrings(false);
    for (const auto& line : lines)
    {
        if (!line.containsChar('='))
            return { std::nullopt, "a line without \"=\"" };
        // Splits at the first "=", so a value such as "unix:path=/tmp/bus" keeps its own.
        const auto name = line.upToFirstOccurrenceOf("=", false, false);
        const auto value = line.fromFirstOccurrenceOf("=", false, false);
        if (!carriedVariables().contains(name))
            return { std::nullopt, "\"" + name + "\" is not carried" };
        if (value.length() > maxValueLength)
            return { std::nullopt, name + " is too long" };
        for (auto c : value)
            if (c < 0x20 || c == 0x7F)
                return { std::nullopt, name + " holds a control character" };
        environment.set(name, value);
    }
    // Catches a missing DISPLAY as well as an empty one.
    if (environment["DISPLAY"].isEmpty())
        return { std::nullopt, "no DISPLAY" };
    return { environment, {} };
}
} // namespace WindowHandOver
