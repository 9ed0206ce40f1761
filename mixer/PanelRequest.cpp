// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelRequest.h"

namespace
{
// Indexed by Status, so the order must match the enum: encodeReply turns a status into an index
// and decodeReply turns the index back.
const char* const statusWords[] = { "ok", "no-device", "bad-request", "failed", "updating" };

juce::String firstLineRemoved(const juce::String& text)
{
    return text.fromFirstOccurrenceOf("\n", false, false);
}
} // namespace

namespace PanelRequest
{
// The whole first line must match, so "Q480CTL 10" is not a request. A header with no newline
// after it is one, but decodeRequest then finds no verb and refuses it.
bool isRequest(const juce::String& message)
{
    return message.upToFirstOccurrenceOf("\n", false, false) == header;
}

juce::String encodeStatus()
{
    return juce::String(header) + "\nstatus\n";
}

// The value is not checked here; decodeRequest tests it against the key's range on the receiving
// side.
juce::String encodeSet(const MixerKey& key, int32_t value)
{
    return juce::String(header) + "\nset " + key.name + " " + juce::String(value) + "\n";
}

juce::String encodeLoadPreset(const MixerPreset& preset)
{
    return juce::String(header) + "\nload-preset\n" + preset.toText();
}

juce::String encodeUpdateBegins(int processId)
{
    return juce::String(header) + "\nupdate-begins " + juce::String(processId) + "\n";
}

juce::String encodeUpdateEnds(int processId)
{
    return juce::String(header) + "\nupdate-ends " + juce::String(processId) + "\n";
}

DecodedRequest decodeRequest(const juce::String& message)
{
    if (!isRequest(message))
        return { std::nullopt, "not a request" };
    const auto body = firstLineRemoved(message);
    const auto verbLine = body.upToFirstOccurrenceOf("\n", false, false).trim();
    auto words = juce::StringArray::fromTokens(verbLine, " ", "");
    // Repeated spaces would otherwise leave empty words and upset the exact word counts tested
    // below.
    words.removeEmptyStrings();

    Request r;
    // A new Request already has the status verb, so nothing needs setting.
    if (words.size() == 1 && words[0] == "status")
        return { r, {} };
    if (words.size() == 3 && words[0] == "set")
    {
        r.verb = Verb::set;
        r.key = findMixerKeyByName(words[1]);
        if (r.key == nullptr)
            return { std::nullopt, "unknown key \"" + words[1] + "\"" };
        const auto v = parseWholeNumber(words[2]);
        if (!v || !isMixerValueInRange(*r.key, *v))
            return { std::nullopt, juce::String(r.key->name) + " must be " + mixerValueRangeText(*r.key) };
        r.value = *v;
        return { r, {} };
    }
    if (words.size() == 2 && (words[0] == "update-begins" || words[0] == "update-ends"))
    {
        const auto pid = parseWholeNumber(words[1]);
        if (!pid || *pid <= 0)
            return { std::nullopt, "a process id is a whole number above 0" };
        r.verb = words[0] == "update-begins" ? Verb::updateBegins : Verb::updateEnds;
        r.processId = int(*pid);
        return { r, {} };
    }
    if (words.size() == 1 && words[0] == "load-preset")
    {
        auto parsed = MixerPreset::fromText(firstLineRemoved(body));
        if (!parsed.preset)
            return { std::nullopt, "the preset: " + parsed.error };
        r.verb = Verb::loadPreset;
        r.preset = *parsed.preset;
        return { r, {} };
    }
    // The echoed text is cut to 40 characters, so a long unknown line cannot swell the reply.
    return { std::nullopt, "unknown request \"" + verbLine.substring(0, 40) + "\"" };
}

// Each CR or LF in the message becomes a space, since a line break there would push the rest into
// the "key=value" lines: "a\nb" is sent as "a b".
juce::String encodeReply(const Reply& reply)
{
    // The message is one line.
    auto text = juce::String(statusWords[int(reply.status)]) + " "
                + reply.message.replaceCharacters("\r\n", "  ") + "\n";
    for (int i = 0; i < reply.values.size(); ++i)
        text << reply.values.getAllKeys()[i] << "=" << reply.values.getAllValues()[i] << "\n";
    return text;
}

std::optional<Reply> decodeReply(const juce::String& text)
{
    const auto first = text.upToFirstOccurrenceOf("\n", false, false);
    const auto word = first.upToFirstOccurrenceOf(" ", false, false);
    Reply reply;
    bool known = false;
    for (int i = 0; i < int(std::size(statusWords)); ++i)
        if (word == statusWords[i])
        {
            reply.status = Status(i);
            known = true;
        }
    // The newline ends the status line even when no values follow, so a bare "ok" without one is
    // not taken as a reply.
    if (!known || !text.containsChar('\n'))
        return std::nullopt;
    reply.message = first.fromFirstOccurrenceOf(" ", false, false);
    juce::StringArray lines;
    lines.addLines(firstLineRemoved(text));
    // Only the first '=' splits a line, so a value may contain more of them. Lines without one are
    // skipped, and a repeated key keeps its last value.
    for (const auto& line : lines)
        if (line.containsChar('='))
            reply.values.set(line.upToFirstOccurrenceOf("=", false, false), line.fromFirstOccurrenceOf("=", false, false));
    return reply;
}
} // namespace PanelRequest
