// SPDX-License-Identifier: GPL-3.0-or-later
// Requests from q480ctl, as they reach the panel over its instance channel:
// the panel answers with its record, or changes the record, the device, the
// picture and the settings as the matching control would. Message thread.
#include "DeviceProtocol.h"
#include "MainComponent.h"
#include "RegisterDeviceCallBacks.h"

using namespace juce;
using namespace PanelRequest;

namespace
{
String reply(Status status, const String& message = {}, const StringPairArray& values = {})
{
    return encodeReply({ status, message, values });
}
} // namespace

String MainComponent::handleRequest(const String& message)
{
    const auto decoded = decodeRequest(message);
    if (!decoded.request)
        return reply(Status::badRequest, decoded.error);
    const auto& request = *decoded.request;
    if (request.verb == Verb::updateBegins || request.verb == Verb::updateEnds)
        return handleUpdateRequest(request);
    // The loader has the device: nothing is read or sent until it has ended.
    if (isFirmwareUpdateRunning())
        return reply(Status::updating, "a firmware update is running; try again when the Q480 DFU loader has ended");
    const bool device = isDeviceOpen() && isEnabled();

    if (request.verb == Verb::status)
    {
        StringPairArray values;
        values.set("device", device ? "1" : "0");
        values.set("firmware", String(mixer.firmwareMajor) + "." + String(mixer.firmwareMinor));
        for (const auto& key : mixerKeys)
            values.set(key.name, String((mixer.*key.field).load()));
        values.set("rate", String(device ? currentSampleRateForMenu() : 0));
        return reply(Status::ok, {}, values);
    }

    if (!device)
        return reply(Status::noDevice, "no Q480 is connected");

    if (request.verb == Verb::loadPreset)
    {
        const auto error = loadPreset(request.preset);
        return error.isEmpty() ? reply(Status::ok) : reply(Status::failed, error);
    }

    const auto& key = *request.key;
    if (key.kind == MixerKey::Kind::sampleRate)
    {
        // As the Sample Rate menu, but a rate the sound system refuses is said.
        // A change reported as failed is undone by the audio backend, also
        // when PipeWire was stopped and gets to it later, so the record keeps
        // the rate it had.
        if (!hw_setSampleRate(request.value))
            return reply(Status::failed, "the sound system did not take " + String(request.value)
                                             + " Hz: the interface refused it, or PipeWire did not answer in time");
        mixer.sampleRate = request.value;
        menuItemsChanged();
        saveMixerProperties();
        return reply(Status::ok);
    }

    mixer.*key.field = request.value;
    sendMixerValue(deviceOpenFlag, key, request.value);
    // The picture follows as it does for a change the device reports
    // (OUTPUT and DIRECT blink when their double-click setting changed).
    updatePanel();
    return reply(Status::ok);
}
