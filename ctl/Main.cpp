// SPDX-License-Identifier: GPL-3.0-or-later
// q480ctl: the Q480 from the command line, through the running control
// panel. The panel stays the one program that talks to the interface and
// writes the settings; q480ctl asks it over the panel's per-user instance
// channel and prints what it answers. See q480ctl --help.
#include "CtlCommandLine.h"
#include "platform/InstanceChannel.h"
#include "MixerPreset.h"
#include "PanelIdentity.h"
#include "platform/ChildProcess.h"
#include "DeviceReading.h"

#include <chrono>
#include <cstdio>
#include <thread>

using namespace q480ctl;
using q480::platform::InstanceChannel;
using Clock = std::chrono::steady_clock;

namespace
{
const char* const panelName = PanelIdentity::applicationName;
const char* const panelProgram = "q480-control-panel";
const char* const loaderProgram = "q480-dfu-loader";

// A panel started here gets this long to answer, and then to find a
// connected interface (its arrival runs at start).
constexpr auto panelStartLimit = std::chrono::seconds(20);
constexpr auto deviceArrivalLimit = std::chrono::seconds(5);
// One request: the panel may be busy a moment (a preset changing the rate).
constexpr int requestTimeoutMs = 10000;

void print(const juce::String& text, FILE* stream)
{
    std::fputs(text.toRawUTF8(), stream);
}

int finish(const Output& out)
{
    print(out.text, stdout);
    print(out.error, stderr);
    return out.exitCode;
}

int fail(int code, const juce::String& message, bool json)
{
    return finish(formatError(code, message, json));
}

struct Panel
{
    bool startedHere = false;
    juce::String problem; // why there is no answer

    // Asks the running panel; starts one in the background when none runs.
    std::optional<PanelRequest::Reply> ask(const juce::String& request)
    {
        auto result = InstanceChannel::request(panelName, request, requestTimeoutMs);
        if (result.outcome == InstanceChannel::RequestOutcome::noPrimary)
        {
            if (!start())
                return std::nullopt;
            const auto end = Clock::now() + panelStartLimit;
            do
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                result = InstanceChannel::request(panelName, request, requestTimeoutMs);
                if (result.outcome != InstanceChannel::RequestOutcome::noPrimary)
                    break;
                if (q480::platform::backgroundChildHasEnded(child))
                {
                    problem = "the Q480 Control Panel ended at once";
                    return std::nullopt;
                }
            } while (Clock::now() < end);
        }
        if (result.outcome != InstanceChannel::RequestOutcome::answered)
        {
            if (problem.isEmpty())
                problem = result.outcome == InstanceChannel::RequestOutcome::noPrimary
                              ? "the Q480 Control Panel did not come up"
                              : "the Q480 Control Panel did not answer";
            return std::nullopt;
        }
        auto reply = PanelRequest::decodeReply(result.reply);
        if (!reply)
            problem = "the Q480 Control Panel's answer was not understood";
        return reply;
    }

    // A panel that has just started finds the interface a moment later.
    std::optional<PanelRequest::Reply> askWithDevice(const juce::String& request)
    {
        auto reply = ask(request);
        if (startedHere)
        {
            const auto end = Clock::now() + deviceArrivalLimit;
            while (reply && isWithoutDevice(*reply) && Clock::now() < end)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                reply = ask(request);
            }
        }
        return reply;
    }

    static bool isWithoutDevice(const PanelRequest::Reply& r)
    {
        return r.status == PanelRequest::Status::noDevice
               || (r.status == PanelRequest::Status::ok && r.values.containsKey("device") && r.values["device"] != "1");
    }

    bool start()
    {
        // As the login item starts it: no arguments, so it stays in the
        // background. Without a display (over SSH, on a machine with no
        // desktop) it runs headless; it would find that out itself, but
        // asked plainly it does not even look for one.
        const auto program = q480::platform::ownExecutable()
                                 .getSiblingFile(panelProgram);
        const bool noDisplay = juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty();
        child = q480::platform::startInBackground(program, noDisplay ? juce::StringArray { "--headless" }
                                                                     : juce::StringArray {});
        if (child == 0)
        {
            problem = "the Q480 Control Panel is not running and " + program.getFullPathName() + " could not be started";
            return false;
        }
        startedHere = true;
        std::fprintf(stderr, noDisplay ? "q480ctl: started the Q480 Control Panel in the background (headless: no display)\n"
                                       : "q480ctl: started the Q480 Control Panel in the background\n");
        return true;
    }

    int child = 0;
};
// The running panel knows the firmware it has seen; without one the device's
// descriptors say it. Neither way touches the device (no panel is started).
int firmwareStatus(bool json)
{
    const auto asked = InstanceChannel::request(panelName, PanelRequest::encodeStatus(), requestTimeoutMs);
    if (asked.outcome == InstanceChannel::RequestOutcome::answered)
    {
        const auto reply = PanelRequest::decodeReply(asked.reply);
        if (!reply)
            return fail(exitNoPanel, "the Q480 Control Panel's answer was not understood", json);
        if (reply->status != PanelRequest::Status::ok)
            return finish(formatFailure(*reply, json));
        return finish(formatFirmware(firmwareFactsOf(*reply), json));
    }
    const auto reading = kpx_read_connected_device();
    if (reading.outcome == kpx_device_reading::usbFailed)
        return fail(exitFailed, "the USB devices could not be read: " + juce::String(reading.problem), json);
    FirmwareFacts facts;
    facts.connected = reading.outcome == kpx_device_reading::found;
    facts.inDfuMode = reading.inDfuMode;
    facts.major = reading.major;
    facts.minor = reading.minor;
    facts.via = "device";
    return finish(formatFirmware(facts, json));
}
} // namespace

int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    const auto parsed = parseArguments(args, juce::File::getCurrentWorkingDirectory());
    const bool json = args.contains("--json");
    if (!parsed.command)
        return fail(exitBadArguments, parsed.error, json);
    const auto& command = *parsed.command;

    switch (command.verb)
    {
        case Verb::help: print(helpText(), stdout); return exitOk;
        case Verb::version: print(juce::String("q480ctl ") + PanelIdentity::releaseVersion + "\n", stdout); return exitOk;
        default: break;
    }

    if (command.verb == Verb::firmwareStatus)
        return firmwareStatus(json);
    if (command.verb == Verb::firmwareUpdate)
    {
        // The loader's own update flow, with this terminal for its window;
        // its exit code is this command's.
        const auto loader = q480::platform::ownExecutable().getSiblingFile(loaderProgram);
        const auto why = q480::platform::replaceProcess(loader, { "--text", "--again", "q480ctl firmware update" });
        return fail(exitFailed, "the firmware loader " + loader.getFullPathName() + " could not be started: " + why, json);
    }

    // A preset is checked whole before anything is sent.
    MixerPreset toLoad;
    if (command.verb == Verb::presetLoad)
    {
        const auto loaded = MixerPreset::load(command.file);
        if (!loaded.preset)
            return fail(exitBadArguments, command.file.getFullPathName() + ": " + loaded.error, json);
        toLoad = *loaded.preset;
    }

    juce::String request;
    switch (command.verb)
    {
        case Verb::set: request = PanelRequest::encodeSet(*command.key, command.value); break;
        case Verb::presetLoad: request = PanelRequest::encodeLoadPreset(toLoad); break;
        default: request = PanelRequest::encodeStatus(); break;
    }

    Panel panel;
    const auto reply = command.verb == Verb::status ? panel.ask(request) : panel.askWithDevice(request);
    if (!reply)
        return fail(exitNoPanel, panel.problem, json);
    if (reply->status != PanelRequest::Status::ok)
        return finish(formatFailure(*reply, json));

    switch (command.verb)
    {
        case Verb::status: return finish(formatStatus(*reply, json));
        case Verb::get: return finish(formatGet(*reply, *command.key, json));
        case Verb::presetSave:
        {
            if (reply->values["device"] != "1")
                return fail(exitNoDevice, "no Q480 is connected", json);
            MixerPreset preset;
            for (int i = 0; i < mixerKeyCount; ++i)
                preset.values[size_t(i)] = reply->values[mixerKeys[i].name].getIntValue();
            const auto firmware = reply->values["firmware"];
            preset.firmwareMajor = firmware.upToFirstOccurrenceOf(".", false, false).getIntValue();
            preset.firmwareMinor = firmware.fromFirstOccurrenceOf(".", false, false).getIntValue();
            const auto error = preset.save(command.file);
            if (error.isNotEmpty())
                return fail(exitFailed, command.file.getFullPathName() + ": " + error, json);
            return exitOk;
        }
        default: return exitOk; // set, preset load: the panel has done it
    }
}
