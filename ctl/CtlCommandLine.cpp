// SPDX-License-Identifier: GPL-3.0-or-later
#include "CtlCommandLine.h"

#include "ExpectedFirmware.h"
#include "VolumeScale.h"

namespace q480ctl
{
namespace
{
using Kind = MixerKey::Kind;

// Turns q480ctl's arguments into a Command and turns the panel's replies into an Output of text,
// error text and exit code. parseArguments sorts out options and the verb, and for "set" hands the
// value words to parseValue, which reads them by the kind of the field. The format functions go
// the other way, using describeValue for the words and juce::JSON for the --json form. Nothing
// here prints, talks to the panel or keeps state between calls: errors travel back as strings, and
// the caller prints the Output and exits with its code.
const char* const volumeForms = "a volume is dB from 0dB to -127dB in steps of 0.5dB (-20dB, -20.5 dB) or a "
                                "percentage from 0 to 100 as in the volume box (33 or 33%)";

// ASCII digits only. A digit of another script ends the number, lands in the unit text and so gets
// the whole word refused.
bool isDigit(juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

// A volume word, read whole: an optional sign (once), digits, an optional
// fraction (a point and digits), optional spaces, then "dB" (any case), "%"
// or nothing. Anything else is refused; the framework's number reading would
// take what it cannot read as 0, which is full volume.
std::optional<int32_t> parseVolume(const juce::String& text, juce::String& error)
{
    auto p = text.getCharPointer();
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    juce::String whole, fraction;
    while (isDigit(*p))
        whole += *p++;
    bool point = false;
    if (*p == '.')
    {
        point = true;
        ++p;
        while (isDigit(*p))
            fraction += *p++;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    // All that is left counts as the unit, so trailing text such as the "x" in "20dBx" is refused
    // here. The caller has already trimmed the text, so trailing blanks do not reach this
    // comparison.
    const juce::String unit(p);
    const bool decibels = unit.equalsIgnoreCase("db");
    if (whole.isEmpty() || (point && fraction.isEmpty()) || !(decibels || unit == "%" || unit.isEmpty()))
    {
        error = volumeForms;
        return std::nullopt;
    }
    // Whole parts past four digits are out of every range; leading zeros are not.
    const auto digits = whole.trimCharactersAtStart("0");
    // The length is checked before converting so that a long row of digits cannot overflow the
    // int: "99999" becomes 100000, which still fits when doubled below. "0033" has been cut to
    // "33", and "0" to an empty string, which reads as 0.
    const int wholeValue = digits.length() > 4 ? 100000 : digits.getIntValue();
    // containsOnly is true for an empty string, so a number without a fraction counts as having a
    // zero one.
    const bool fractionZero = fraction.containsOnly("0");

    if (decibels)
    {
        // Halves only: the fraction is 0 or 5 (trailing zeros allowed).
        const bool half = fraction.startsWithChar('5') && fraction.substring(1).containsOnly("0");
        if (!fractionZero && !half)
        {
            error = "a volume in dB runs from 0dB to -127dB in steps of 0.5dB";
            return std::nullopt;
        }
        // Counting in half decibels keeps the arithmetic in whole numbers: "-20.5 dB" gives 2 * 20
        // + 1 = 41 and "-127dB" gives 254. The sign is left out here and checked next.
        const int halves = 2 * wholeValue + (half ? 1 : 0);
        const auto step = stepForDecibelHalves(halves);
        // Apart from zero, a dB value must carry its minus sign, so "20dB" and "+20dB" are refused
        // while "0dB" and "-0dB" both pass.
        if ((!negative && halves != 0) || !step)
        {
            error = "a volume in dB runs from 0dB to -127dB in steps of 0.5dB";
            return std::nullopt;
        }
        return int32_t(volumeStepToWord(*step));
    }

    // Only a nonzero negative is refused; "-0" goes on as 0 percent. The usual case is "-20" typed
    // without its unit, which is why the message suggests "-20dB".
    if (negative && (wholeValue != 0 || !fractionZero))
    {
        error = "a percentage from 0 to 100 is never negative (a value without dB is a percentage: for "
                "decibels write "
                + text + "dB)";
        return std::nullopt;
    }
    // The point alone is enough to refuse a percentage, so "33.0" fails although its fraction is
    // zero.
    if (!fractionZero || point)
    {
        error = "a percentage is a whole number from 0 to 100 (for a fraction of a dB write dB, e.g. -20.5dB)";
        return std::nullopt;
    }
    const auto step = stepForPercent(wholeValue);
    if (!step)
    {
        error = "a volume is a percentage from 0 to 100 (as in the volume box) or dB, e.g. -20dB";
        return std::nullopt;
    }
    return int32_t(volumeStepToWord(*step));
}
} // namespace

// A key has two names: ctlName is what the user types and reads, while name is the key under which
// a panel reply stores the value. Mixing them up would make the lookups in formatStatus and
// formatGet miss.
juce::String fieldName(const MixerKey& key)
{
    return key.ctlName;
}

// Trims the text and lets the kind of the key choose the reader. The result is the number the
// panel works with, not the one typed: for a volume it is the device word made from the knob step.
// When a reader refuses the text, it puts what the field accepts into error, and parseArguments
// adds the field name and the text in front.
std::optional<int32_t> parseValue(const MixerKey& key, const juce::String& raw, juce::String& error)
{
    const auto text = raw.trim();
    switch (key.kind)
    {
        case Kind::volume: return parseVolume(text, error);
        case Kind::onOff:
        case Kind::output:
            // The vocabulary is dereferenced for both the search and the help text below, so this
            // check has to come first.
            if (key.vocabulary == nullptr)
                break;
            if (const auto* word = findMixerWord(*key.vocabulary, text))
                return word->value;
            error = fieldName(key) + " is " + key.vocabulary->help;
            return std::nullopt;
        case Kind::sampleRate:
        {
            // "48000 Hz" loses its last two characters and then the blank before them, leaving
            // "48000". The second trim is needed because parseWholeNumber gets the text as a
            // whole.
            auto number = text.endsWithIgnoreCase("hz") ? text.dropLastCharacters(2).trim() : text;
            const auto v = parseWholeNumber(number);
            if (v && isMixerValueInRange(key, *v))
                return *v;
            error = "rate is " + mixerValueRangeText(key) + " (Hz, a whole number, \"Hz\" may follow)";
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The reverse of parseValue, but it has to cope with any number a reply may hold, including ones
// parseValue would never produce. Those are shown with the raw number instead of being treated as
// errors.
juce::String describeValue(const MixerKey& key, int32_t value)
{
    switch (key.kind)
    {
        case Kind::volume:
        {
            // A word that matches no knob step has neither percent nor decibels, so the bare
            // number is printed.
            const auto step = knobStepOfWord(value);
            if (!step)
                return "word " + juce::String(value) + " (not on the knob)";
            const auto percent = juce::String(percentOfStep(*step)) + " %";
            const auto decibels = decibelsOfStep(*step);
            // A step can have a percentage but no decibel value. It is described as lying below
            // the value of lastDecibelStep, which must itself have one, since it is dereferenced
            // unchecked.
            if (!decibels)
                return "below " + juce::String(int(*decibelsOfStep(lastDecibelStep))) + " dB (" + percent + ")";
            return juce::String(*decibels, 1) + " dB (" + percent + ")";
        }
        case Kind::onOff:
        case Kind::output:
            if (const auto* word = shownMixerWord(key, value))
                return word->text;
            return "none (" + juce::String(value) + ")";
        case Kind::sampleRate: return juce::String(value) + " Hz";
    }
    // Each case above returns, so this is reached only by a kind the switch does not list.
    return juce::String(value);
}

// Works in two passes: the first takes the options out wherever they stand, the second reads what
// is left by position. "q480ctl set vol12 -20dB --json" and "q480ctl --json set vol12 -20dB"
// therefore give the same Command. A result holds either a command or an error text.
ParsedCommand parseArguments(const juce::StringArray& argsIn, const juce::File& workingDirectory)
{
    Command c;
    juce::StringArray args;
    for (const auto& a : argsIn)
    {
        // --help and --version end the parsing at once, whatever else was typed, and the first of
        // them wins. Other words starting with a dash are kept, because "-20dB" is a value.
        if (a == "--json")
            c.json = true;
        else if (a == "--help" || a == "-h")
            return { Command { Verb::help }, {} };
        else if (a == "--version")
            return { Command { Verb::version }, {} };
        else
            args.add(a);
    }
    // A failed parse returns no Command and so loses c.json; main looks for --json in the raw
    // arguments for that reason.
    const auto fail = [](const juce::String& e) { return ParsedCommand { std::nullopt, e }; };
    if (args.isEmpty())
        return fail("no command given (try q480ctl --help)");

    const auto verb = args[0];
    // The count includes the verb itself: 1 for "status", 2 for "get FIELD". A value comes back
    // only when the count is wrong, so the caller returns it as it is.
    const auto needs = [&](int count, const char* usage) -> std::optional<ParsedCommand> {
        if (args.size() != count)
            return fail(juce::String("usage: q480ctl ") + usage);
        return std::nullopt;
    };
    // Field names match in any case, unlike the verbs, which are compared exactly. The pointer
    // refers to the entry in mixerKeys, not to a copy, so the Command can keep it after parsing.
    const auto keyOf = [&](const juce::String& name, juce::String& error) -> const MixerKey* {
        const MixerKey* key = nullptr;
        for (const auto& k : mixerKeys)
            if (name.equalsIgnoreCase(k.ctlName))
                key = &k;
        if (key == nullptr)
        {
            juce::StringArray names;
            for (const auto& k : mixerKeys)
                names.add(fieldName(k));
            error = "unknown field \"" + name + "\"; the fields are " + names.joinIntoString(", ");
        }
        return key;
    };

    juce::String error;
    if (verb == "status")
    {
        if (auto u = needs(1, "status"))
            return *u;
        c.verb = Verb::status;
    }
    else if (verb == "get")
    {
        if (auto u = needs(2, "get FIELD"))
            return *u;
        c.verb = Verb::get;
        if ((c.key = keyOf(args[1], error)) == nullptr)
            return fail(error);
    }
    else if (verb == "set")
    {
        // "set vol12 -20 dB" is one value.
        if (args.size() < 3)
            return fail("usage: q480ctl set FIELD VALUE");
        c.verb = Verb::set;
        if ((c.key = keyOf(args[1], error)) == nullptr)
            return fail(error);
        // Joins from index 2, after the verb and the field: "set", "vol12", "-20", "dB" gives "-20
        // dB". A shell that splits the value at the blank thus does no harm.
        const auto text = args.joinIntoString(" ", 2);
        const auto v = parseValue(*c.key, text, error);
        if (!v)
            return fail("\"" + text + "\" is not a value of " + fieldName(*c.key) + ": " + error);
        c.value = *v;
    }
    else if (verb == "preset")
    {
        // Unlike a value for "set", a file name is not joined from several words, so a path with
        // blanks has to arrive as one argument.
        if (args.size() != 3 || (args[1] != "save" && args[1] != "load"))
            return fail("usage: q480ctl preset save FILE | q480ctl preset load FILE");
        // The check above leaves only "save" and "load", so anything other than "save" is a load
        // here. The firmware verbs below rely on their check in the same way.
        c.verb = args[1] == "save" ? Verb::presetSave : Verb::presetLoad;
        // getChildFile resolves a relative path against workingDirectory and takes an absolute
        // path as it stands.
        c.file = workingDirectory.getChildFile(args[2]);
    }
    else if (verb == "firmware")
    {
        if (args.size() != 2 || (args[1] != "status" && args[1] != "update"))
            return fail("usage: q480ctl firmware status | q480ctl firmware update");
        c.verb = args[1] == "status" ? Verb::firmwareStatus : Verb::firmwareUpdate;
    }
    else
        return fail("unknown command \"" + verb + "\" (try q480ctl --help)");
    return { c, {} };
}

juce::String helpText()
{
    // The rates come from the mixer's own table and are placed between the two halves of the text,
    // so they follow that table. The firmware version and the exit codes are typed into the text
    // and have to be kept in step by hand with expectedText and the ExitCode enum.
    const auto rates = mixerSampleRatesText(" ");
    return R"(Usage: q480ctl [--json] COMMAND
Controls the Veltrix Q480 through the running Q480 Control Panel (which is
started in the background when it is not running, headless where there is no
display). Every change goes through
the panel: it sends it to the interface, shows it and saves it.

Commands:
  status                 the interface (connected or not, firmware), every
                         mixer field in words and numbers, the sample rate
  get FIELD              one field
  set FIELD VALUE        change one field, e.g.
                           q480ctl set vol12 -20dB     q480ctl set vol12 33
                           q480ctl set mute12 on       q480ctl set pad1 off
                           q480ctl set output 3+4      q480ctl set rate 48000
  preset save FILE       save the mixer to a preset file (*.q480preset)
  preset load FILE       load a preset file: checked whole, then sent
  firmware status        the interface's firmware and whether it is 1.3, the
                         version this software is made for (from the running
                         panel, else read from the device without using it)
  firmware update        update the interface's firmware to 1.3 from this
                         terminal, no display needed; keep the interface
                         plugged in; Ctrl+C is refused while the firmware is
                         being sent. Exit code 0 only when the interface runs
                         1.3 afterwards (see q480-dfu-loader --help)
  --json                 machine-readable output (status, get and errors)
  --help, --version

Fields and values:
  vol12, vol34, volHP    volume of outputs 1+2, 3+4, headphones: dB from 0dB
                         to -127dB in steps of 0.5dB (-20dB, -20.5 dB), or
                         percent as in the panel's volume box (33 or 33%); a
                         number without dB is a percentage
  mute12, mute34, muteHP on | off
  output                 the output the knob sets: 1+2 | 3+4 | hp
  outputMonitor          headphones monitor outputs 3+4: on | off
  direct                 direct monitoring: on | off
  directMonoStereo       direct monitoring: mono | stereo
  pad1, pad2, hpf1, hpf2 PAD and high-pass filter of input 1 and 2: on | off
  rate                   sample rate in Hz: )"
           + rates + R"(

Exit codes:
  0  done
  1  failed: the panel or the system refused (a rate, a file)
  2  bad arguments: unknown command, field or value; unusable preset file
  3  no Q480 connected (status still answers, with exit code 0)
  4  no control panel: it could not be reached or started
  5  a firmware update is running: try again when the loader has ended
)";
}

// With --json the message goes out twice, as an object on standard output and as a line on
// standard error, so a script can parse the one while a person reads the other.
Output formatError(int exitCode, const juce::String& message, bool json)
{
    Output out;
    out.exitCode = exitCode;
    if (json)
    {
        // The object is reference counted: the juce::var built from it below takes ownership and
        // frees it, so there is no delete. The other JSON branches work the same way.
        auto* o = new juce::DynamicObject();
        o->setProperty("error", message);
        o->setProperty("exitCode", exitCode);
        out.text = juce::JSON::toString(juce::var(o), true) + "\n";
    }
    out.error = "q480ctl: " + message + "\n";
    return out;
}

// Maps the reply's status to an exit code and leaves the layout to formatError. An ok status
// yields an empty Output with exit code 0, so callers check for ok first and print the real result
// themselves.
Output formatFailure(const PanelRequest::Reply& reply, bool json)
{
    using PanelRequest::Status;
    // Starts as a general failure, so a status the switch does not list still ends with a nonzero
    // exit code.
    int code = exitFailed;
    switch (reply.status)
    {
        case Status::ok: return {};
        case Status::noDevice: code = exitNoDevice; break;
        case Status::badRequest: code = exitBadArguments; break;
        case Status::failed: code = exitFailed; break;
        case Status::updating: code = exitUpdating; break;
    }
    return formatError(code, reply.message.isNotEmpty() ? reply.message : juce::String("the panel refused"), json);
}

// The reply carries its values as text, so numbers are converted here. A missing interface is a
// valid answer to "status": both forms say so and leave the exit code at 0, whereas formatGet and
// formatFirmware return exitNoDevice.
Output formatStatus(const PanelRequest::Reply& status, bool json)
{
    Output out;
    const bool device = status.values["device"] == "1";
    const auto firmware = status.values["firmware"];
    const int rate = status.values["rate"].getIntValue();
    if (json)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("device", device);
        // Without an interface the object holds only "device": false, so a reader must check that
        // before looking for the other properties.
        if (device)
        {
            o->setProperty("firmware", firmware);
            // The version is split at its first point and compared as two integers: "1.10" is
            // major 1 and minor 10, not the decimal 1.1.
            o->setProperty("firmwareMismatch",
                           q480::firmware::isFirmwareMismatch(firmware.upToFirstOccurrenceOf(".", false, false).getIntValue(),
                                                              firmware.fromFirstOccurrenceOf(".", false, false).getIntValue()));
            o->setProperty("rate", rate);
            auto* fields = new juce::DynamicObject();
            for (const auto& key : mixerKeys)
            {
                // Read under key.name but written out under fieldName, so the JSON uses the same
                // names the user types.
                const int v = status.values[key.name].getIntValue();
                auto* f = new juce::DynamicObject();
                f->setProperty("value", v);
                f->setProperty("text", describeValue(key, v));
                fields->setProperty(fieldName(key), juce::var(f));
            }
            o->setProperty("fields", juce::var(fields));
        }
        // The false asks for JSON spread over several lines; the other outputs here pass true and
        // stay on one line.
        out.text = juce::JSON::toString(juce::var(o), false) + "\n";
        return out;
    }
    if (!device)
    {
        out.text = "Q480: not connected\n";
        return out;
    }
    // "0.0" stands for an interface whose firmware has not been read yet, so it is not shown as a
    // version.
    out.text << "Q480: connected, firmware " << (firmware == "0.0" ? juce::String("not known yet") : firmware) << "\n";
    const auto facts = firmwareFactsOf(status);
    if (q480::firmware::isFirmwareMismatch(facts.major, facts.minor))
        out.text << "firmware mismatch: this software is made for firmware " << q480::firmware::expectedText
                 << "; update it with: q480ctl firmware update\n";
    out.text << "sample rate: " << (rate > 0 ? juce::String(rate) + " Hz" : juce::String("not known")) << "\n";
    for (const auto& key : mixerKeys)
    {
        const int v = status.values[key.name].getIntValue();
        // paddedRight sets a minimum width and never cuts, so a longer description pushes the raw
        // number to the right instead of losing text.
        out.text << fieldName(key).paddedRight(' ', 18) << describeValue(key, v).paddedRight(' ', 22) << v << "\n";
    }
    return out;
}

// Brings a panel reply into the same form main fills from the USB descriptors, so formatFirmware
// serves both. inDfuMode keeps its default of false, since nothing is read from the reply for it.
FirmwareFacts firmwareFactsOf(const PanelRequest::Reply& status)
{
    FirmwareFacts f;
    f.connected = status.values["device"] == "1";
    const auto firmware = status.values["firmware"];
    f.major = firmware.upToFirstOccurrenceOf(".", false, false).getIntValue();
    f.minor = firmware.fromFirstOccurrenceOf(".", false, false).getIntValue();
    f.via = "panel";
    return f;
}

Output formatFirmware(const FirmwareFacts& f, bool json)
{
    Output out;
    // A version counts only when the interface is connected, is not waiting for firmware and has a
    // nonzero major number. matches builds on this, so an unknown version is never reported as up
    // to date.
    const bool known = f.connected && !f.inDfuMode && f.major != 0;
    const bool matches = known && q480::firmware::runsExpectedFirmware(f.major, f.minor);
    if (json)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("device", f.connected);
        if (f.connected)
        {
            o->setProperty("dfuMode", f.inDfuMode);
            // An empty juce::var is written as null, which lets a script tell an unknown version
            // from a real one.
            o->setProperty("firmware", known ? juce::var(juce::String(f.major) + "." + juce::String(f.minor)) : juce::var());
            o->setProperty("matches", matches);
        }
        o->setProperty("expected", q480::firmware::expectedText);
        o->setProperty("via", f.via);
        out.text = juce::JSON::toString(juce::var(o), true) + "\n";
    }
    else if (!f.connected)
        out.text = "Q480: not connected\n";
    else if (f.inDfuMode)
        out.text = juce::String("Q480: in its firmware-upgrade mode, waiting for firmware; update it with: q480ctl firmware update\n");
    else if (!known)
        out.text = "Q480: connected, firmware not known yet\n";
    else if (matches)
        out.text = "Q480: firmware " + juce::String(f.major) + "." + juce::String(f.minor) + ", up to date\n";
    else
        out.text = "Q480: firmware " + juce::String(f.major) + "." + juce::String(f.minor) + ", this software is made for "
                   + q480::firmware::expectedText + "; update it with: q480ctl firmware update\n";
    // Applies to both forms. An outdated, unknown or waiting firmware still exits with 0, so a
    // script has to read the text or "matches" to notice it.
    if (!f.connected)
        out.exitCode = exitNoDevice;
    return out;
}

Output formatGet(const PanelRequest::Reply& status, const MixerKey& key, bool json)
{
    Output out;
    // A reply can have the status ok and still report no interface. Without this check the field's
    // value would be printed as if it had been read from one.
    if (status.values["device"] != "1")
        return formatError(exitNoDevice, "no Q480 is connected", json);
    const int v = status.values[key.name].getIntValue();
    if (json)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("field", fieldName(key));
        o->setProperty("value", v);
        o->setProperty("text", describeValue(key, v));
        out.text = juce::JSON::toString(juce::var(o), true) + "\n";
    }
    else
        out.text = describeValue(key, v) + "\n";
    return out;
}
} // namespace q480ctl
