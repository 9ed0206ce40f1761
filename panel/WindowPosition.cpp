// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowPosition.h"

#include "MixerSettings.h" // settingsIntValue

namespace
{
// Index of x in the tokens, or -1 when the token count is not one the
// framework writes: 4 numbers, after "fs" when full screen, optionally with
// "frame" and four more numbers.
int firstCoordinate(const juce::StringArray& tokens)
{
    const int first = isFullScreenWindowState(tokens) ? 1 : 0;
    if (tokens.size() == first + 4)
        return first;
    // Four numbers, the word and four more make nine: "fs 0 0 800 600 frame 28 4 4 4" has ten
    // tokens, and first is 1.
    if (tokens.size() == first + 9 && tokens[first + 4] == "frame")
        return first;
    return -1;
}

bool isSmallWholeNumber(const juce::String& token)
{
    auto digits = token.startsWithChar('-') || token.startsWithChar('+') ? token.substring(1) : token;
    // The length is tested before the conversion, so the number stays small enough for an int;
    // seven digits are needed for 1000000 itself.
    return digits.isNotEmpty() && digits.length() <= 7 && digits.containsOnly("0123456789")
           && std::abs(settingsIntValue(token)) <= 1000000;
}
} // namespace

juce::StringArray windowStateTokens(const juce::String& state)
{
    juce::StringArray tokens;
    tokens.addTokens(state, " \t\r\n", "");
    tokens.removeEmptyStrings();
    tokens.trim();
    return tokens;
}

bool isFullScreenWindowState(const juce::StringArray& tokens)
{
    // An empty array gives an empty string for tokens[0], hence false.
    return tokens[0].startsWithIgnoreCase("fs");
}

bool shouldSaveWindowPositionAfterMove(const juce::String& state)
{
    const auto tokens = windowStateTokens(state);
    const int x = firstCoordinate(tokens);
    if (x < 0)
        return false;
    // "0 40 800 600" is not saved; "0 41 800 600" and "1 0 800 600" are.
    return !(settingsIntValue(tokens[x]) == 0 && settingsIntValue(tokens[x + 1]) < 41);
}

bool isRestorableWindowPosition(const juce::String& state)
{
    const auto tokens = windowStateTokens(state);
    const int x = firstCoordinate(tokens);
    if (x < 0)
        return false;
    // Starts behind any "fs" and passes over the word "frame" at x + 4.
    for (int i = x; i < tokens.size(); ++i)
        if (i != x + 4 && !isSmallWholeNumber(tokens[i]))
            return false;
    return settingsIntValue(tokens[x + 2]) > 0 && settingsIntValue(tokens[x + 3]) > 0;
}
