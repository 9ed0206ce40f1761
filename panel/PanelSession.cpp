// SPDX-License-Identifier: GPL-3.0-or-later
// The session with the interface: notices, the arrival and removal sequences,
// sleep and wake, the rate, the refresh count, the firmware check, the
// settings, and apply.
//
// Arrival and wake block the message thread for their waits (up to 1.5 s of
// open attempts, 200 ms before the version query, 300 ms per rate setting):
// the device is only talked to in this order.
#include "PanelSession.h"

#include "DeviceProtocol.h"
#include "ExpectedFirmware.h"
#include "HidCommands.h"
#include "PanelIdentity.h"
#include "PanelRequest.h"
#include "RegisterDeviceCallBacks.h"
#include "UsbIdentity.h"
#include "platform/ChildProcess.h"
#include "platform/LoginItem.h"

#include <cstdio>

using namespace juce;

namespace
{
namespace hid = q480::hid;

constexpr int openAttempts = 15;
constexpr int openPauseMs = 100;
constexpr int versionQueryDelayMs = 200;
constexpr int arrivalFlashSuppressTicks = 20;
constexpr int refreshPeriodMs = 40;
constexpr int firmwareCheckMs = 3000;

const char* const noDeviceText = "No Q480 is connected: presets are saved and loaded with the interface connected.";

void reportMismatchOnStandardError(int major, int minor)
{
    std::fprintf(stderr,
                 "q480-control-panel: the connected Q480 runs firmware %d.%d; this software is made for %d.%d. "
                 "Update it with: q480ctl firmware update; the panel keeps working meanwhile.\n",
                 major, minor, q480::firmware::expectedMajor, q480::firmware::expectedMinor);
    std::fflush(stderr);
}
} // namespace

struct PanelSession::DeviceNotices
{
    explicit DeviceNotices(KPX_DEVICE_DESC* d) : registration(d) {}
    DeviceCallbackRegistration registration;
};

PanelSession::PanelSession(PanelSessionView* v, MultiTimer* lentTimers, WindowHooks hooks)
    : view(v),
      windowHooks(std::move(hooks)),
      ownTimers(lentTimers == nullptr ? std::make_unique<OwnTimers>(*this) : nullptr),
      timers(lentTimers != nullptr ? *lentTimers : *ownTimers)
{
    if (view == nullptr)
        onFirmwareMismatch = reportMismatchOnStandardError;
    // An entry left by an earlier installation, whose program has moved,
    // starts this one again from now on.
    q480::platform::mendLoginItem();
    readLoginItemState();
    // Nothing is saved while no device is connected.
    settingsStore = std::make_unique<MixerSettings>(
        PanelIdentity::applicationVersion,
        MixerSettingsHooks { [this] {
                                return windowHooks.savesAllowed ? windowHooks.savesAllowed()
                                                                : connected || startingWithDefaults;
                            },
                             [this] { return loginItemPresent; },
                             [this](bool launch) { setLaunchAtLogin(launch); } });
}

PanelSession::~PanelSession()
{
    unregisterDeviceCallbacks();
}

// ---- Notices ----

void PanelSession::registerDeviceCallbacks()
{
    mydeviceStruct.userData = this;
    mydeviceStruct.usbVendorId = q480::usb::vendorId;
    mydeviceStruct.usbProductId = q480::usb::runtimeProductId;
    mydeviceStruct.productName = q480::usb::product;
    mydeviceStruct.audioDeviceName = q480::usb::audioDeviceName;
    mydeviceStruct.manufacturer = q480::usb::manufacturer;
    mydeviceStruct.callback = [](void* userData, KPX_DEVICE_DESC* context, KPX_CallbackEvent event) {
        OnApiCallback(userData, context, int(event));
    };
    deviceNotices = std::make_shared<DeviceNotices>(&mydeviceStruct);
}

void PanelSession::unregisterDeviceCallbacks()
{
    // No notice reaches the session after this; the audio listeners are gone too.
    const bool registered = deviceNotices != nullptr;
    deviceNotices.reset();
    if (registered)
    {
        gInAudioObjectID = 0;
        gOutAudioObjectID = 0;
        mydeviceStruct = {};
    }
    closeDevice();
    if (registered)
        releaseAudioSystem();
}

void PanelSession::OnApiCallback(void* userData, void*, int event)
{
    auto* session = static_cast<PanelSession*>(userData);
    if (session == nullptr)
        return;
    switch (event)
    {
        case KPX_DEVICE_ARRIVED: session->deviceArrived(); break;
        case KPX_DEVICE_REMOVED: session->deviceRemoved(); break;
        case KPX_AUDIO_PROPERTY_CHANGED: session->audioPropertyChanged(); break;
        case KPX_SYSTEM_HAS_POWERED_ON: session->systemHasPoweredOn(); break;
        default: break; // sleep and power-on: nothing to do
    }
}

bool PanelSession::deviceOpen() const noexcept
{
    return connected && deviceOpenFlag != nullptr && *deviceOpenFlag;
}

void PanelSession::setDeviceOpenFlag(bool open)
{
    if (deviceOpenFlag == nullptr)
        deviceOpenFlag = new bool(false);
    *deviceOpenFlag = open;
    deviceOpenState = open ? 2 : 1;
}

void PanelSession::setConnected(bool isConnected)
{
    connected = isConnected;
    if (view != nullptr)
        view->enableUIItmes(isConnected);
    else if (!isConnected)
    {
        // What clearing the panel does to the record.
        mixer.levelIn1 = 0;
        mixer.levelIn2 = 0;
        mixer.levelOutL = 0;
        mixer.levelOutR = 0;
    }
}

void PanelSession::menusChanged()
{
    if (windowHooks.menusChanged)
        windowHooks.menusChanged();
}

void PanelSession::deviceArrived()
{
    flashSuppressCount = arrivalFlashSuppressTicks;

    // Already open (a second notice for the same device): the records, the
    // reader and the device are as they should be. Clearing the records here
    // would later save zeros over the user's settings.
    if (deviceOpenFlag != nullptr && *deviceOpenFlag)
    {
        setConnected(true);
        if (view != nullptr)
            view->recreateStatusItem();
        return;
    }

    mixer = VELTRIX_MIXER {};
    mixer.vol12 = defaultVolumeWord;
    mixer.vol34 = defaultVolumeWord;
    mixer.volHP = defaultVolumeWord;
    shownMixer = mixer;

    setDeviceOpenFlag(false);
    for (int attempt = 0; attempt < openAttempts; ++attempt)
    {
        if (ghidInterface)
            setDeviceOpenFlag(ghidInterface->open() == 0);
        Thread::sleep(openPauseMs);
        if (*deviceOpenFlag)
            break;
    }
    if (!*deviceOpenFlag)
    {
        setConnected(false);
        if (view != nullptr)
            view->recreateStatusItem();
        return;
    }

    hidThread = std::make_unique<MyHIDThread>(&readerLink, &mixer);
    hidThread->startThread();

    if (*deviceOpenFlag)
    {
        restoreMixerProperties(&mixer);
        shownMixer = mixer;

        applyRecordSampleRate();
        initValuesToHardware(mixer);
        Thread::sleep(versionQueryDelayMs);
        sendCommand(deviceOpenFlag, hid::firmwareVersion, 0);

        mixer.refreshCount = mixer.refreshCount + 1;
        timers.startTimer(refreshTimer, refreshPeriodMs);
        timers.startTimer(firmwareCheckTimer, firmwareCheckMs);
        menusChanged();
    }
    setConnected(true);
    if (view != nullptr)
        view->recreateStatusItem();
}

void PanelSession::deviceRemoved()
{
    mixer.firmwareMajor = 0;
    menusChanged();
    saveMixerProperties(); // only while still connected
    mixer.refreshCount = 0;
    timers.stopTimer(refreshTimer);
    setConnected(false);
    menusChanged();
    closeDevice();
}

void PanelSession::closeDevice()
{
    if (deviceOpenFlag != nullptr && (!ghidInterface || ghidInterface->close() == 0))
        setDeviceOpenFlag(false);
    hidThread.reset(); // waits for the reader to end
    ghidInterface.reset();
    delete deviceOpenFlag;
    deviceOpenFlag = nullptr;
    deviceOpenState = 0;
}

void PanelSession::systemHasPoweredOn()
{
    if (deviceOpenFlag != nullptr && *deviceOpenFlag)
    {
        sendCommand(deviceOpenFlag, hid::firmwareVersion, 0);
        Thread::sleep(versionQueryDelayMs);
        sendCommand(deviceOpenFlag, hid::firmwareVersion, 0);
        mixer.refreshCount = mixer.refreshCount + 1;
        timers.startTimer(refreshTimer, refreshPeriodMs);
    }
    menusChanged();
}

// Notification thread: touches no control; the menus hook only posts.
void PanelSession::audioPropertyChanged()
{
    menusChanged();
    if (deviceOpenState.load() != 1)
    {
        mixer.refreshCount = 1;
        refreshOwed();
    }
}

// ---- Sending and the rate ----

void PanelSession::initValuesToHardware(const VELTRIX_MIXER& values)
{
    const bool* flag = deviceOpenFlag;
    sendCommand(flag, hid::pad1, values.pad1 != 0 ? 1 : 0);
    sendCommand(flag, hid::pad2, values.pad2 != 0 ? 1 : 0);
    sendCommand(flag, hid::hpf1, values.hpf1 != 0 ? 1 : 0);
    sendCommand(flag, hid::hpf2, values.hpf2 != 0 ? 1 : 0);
    sendCommand(flag, hid::directMonoStereo, values.directMonoStereo);
    sendCommand(flag, hid::outputMonitor, values.outputMonitor);
    sendCommand(flag, hid::direct, values.direct);
    sendCommand(flag, hid::output, values.output);
    sendVolume(flag, hid::volume12, values.vol12);
    sendVolume(flag, hid::volume34, values.vol34);
    sendVolume(flag, hid::volumeHP, values.volHP);
    sendCommand(flag, hid::mute12, values.mute12);
    sendCommand(flag, hid::mute34, values.mute34);
    sendCommand(flag, hid::muteHP, values.muteHP);
    if (view != nullptr)
        view->showSentRecord(values);
    else
        shownMixer = mixer;
}

void PanelSession::applyRecordSampleRate()
{
    auto* audio = audioSystem();
    double inRate = 0, outRate = 0;
    if (audio != nullptr)
        audio->getNominalSampleRate(gInAudioObjectID.load(), inRate);
    const bool outRead = audio != nullptr && audio->getNominalSampleRate(gOutAudioObjectID.load(), outRate);
    int currentRate = 0;
    if (inRate == outRate)
        currentRate = int(outRate);
    else if (outRead)
        currentRate = hw_setSampleRate(int(outRate)) ? int(outRate) : 0;
    if (currentRate != mixer.sampleRate)
        hw_setSampleRate(mixer.sampleRate);
}

int PanelSession::currentSampleRate()
{
    auto* audio = audioSystem();
    double in = 0, out = 0;
    const bool inRead = audio != nullptr && audio->getNominalSampleRate(gInAudioObjectID.load(), in);
    const bool outRead = audio != nullptr && audio->getNominalSampleRate(gOutAudioObjectID.load(), out);

    double current = 0;
    if (inRead && outRead && in == out)
        current = in;
    else if (outRead && hw_setSampleRate((int) out))
        current = out; // the input follows the output
    return (int) current;
}

// ---- apply ----

const MixerKey& PanelSession::keyOf(MixerField VELTRIX_MIXER::*field)
{
    // Every settings field has its key.
    return *findMixerKey(field);
}

PanelSession::Applied PanelSession::apply(const MixerKey& field, int32_t value)
{
    if (field.kind == MixerKey::Kind::sampleRate)
    {
        // A change the sound system reports as failed is undone by the audio
        // backend, so the record keeps the rate it had.
        if (!hw_setSampleRate(value))
            return { false, "the sound system did not take " + String(value)
                                + " Hz: the interface refused it, or PipeWire did not answer in time" };
        mixer.sampleRate = value;
        menusChanged();
        saveMixerProperties();
        return {};
    }

    mixer.*field.field = value;
    sendMixerValue(deviceOpenFlag, field, value);
    saveMixerProperties();
    return {};
}

// ---- Presets and defaults ----

String PanelSession::loadPreset(const MixerPreset& preset)
{
    if (!deviceOpen())
        return noDeviceText;

    // As an arrival: the record, its sample rate, then the whole record to
    // the device; the picture and the settings follow.
    preset.applyTo(mixer);
    const VELTRIX_MIXER chosen = mixer;
    shownMixer = mixer;
    applyRecordSampleRate();
    // The device's echo of an earlier command may have reached the record
    // meanwhile: the preset is what is sent and kept.
    preset.applyTo(mixer);
    initValuesToHardware(chosen);
    if (view != nullptr)
        view->updatePanel();
    menusChanged();
    saveMixerProperties();
    return {};
}

void PanelSession::restoreDefaults()
{
    resetMixer();
    restoreMixerProperties(&mixer);
    saveMixerProperties();
    shownMixer = mixer;
    const VELTRIX_MIXER defaults = mixer;

    hw_setSampleRate(defaultSampleRate);
    mixer.sampleRate = defaultSampleRate;

    if (view != nullptr)
        view->updatePanel();
    initValuesToHardware(defaults);
    saveMixerProperties();
}

void PanelSession::restoreDefaultsAtStart()
{
    resetMixer();
    restoreMixerProperties(&mixer);
    // The audio devices are not known yet this early, so this only reaches
    // them when they were found before; the record asks for 96000 Hz at the
    // next arrival either way.
    hw_setSampleRate(defaultSampleRate);
    mixer.sampleRate = defaultSampleRate;
    // Saved before any device is known: the user asked for these.
    startingWithDefaults = true;
    saveMixerProperties();
    startingWithDefaults = false;
    if (!loginItemPresent)
        setLaunchAtLogin(true);
}

// ---- Requests from q480ctl ----

namespace
{
String reply(PanelRequest::Status status, const String& message = {}, const StringPairArray& values = {})
{
    return PanelRequest::encodeReply({ status, message, values });
}
} // namespace

String PanelSession::handleRequest(const String& message)
{
    using PanelRequest::Status;
    using PanelRequest::Verb;
    const auto decoded = PanelRequest::decodeRequest(message);
    if (!decoded.request)
        return reply(Status::badRequest, decoded.error);
    const auto& request = *decoded.request;
    if (request.verb == Verb::updateBegins || request.verb == Verb::updateEnds)
        return handleUpdateRequest(request);
    // The loader has the device: nothing is read or sent until it has ended.
    if (isFirmwareUpdateRunning())
        return reply(Status::updating, "a firmware update is running; try again when the Q480 DFU loader has ended");
    const bool device = deviceOpen();

    if (request.verb == Verb::status)
    {
        StringPairArray values;
        values.set("device", device ? "1" : "0");
        values.set("firmware", String(mixer.firmwareMajor) + "." + String(mixer.firmwareMinor));
        for (const auto& key : mixerKeys)
            values.set(key.name, String((mixer.*key.field).load()));
        values.set("rate", String(device ? currentSampleRate() : 0));
        values.set("headless", view == nullptr ? "1" : "0");
        // Which start of the program answers: a headless panel that becomes
        // the windowed one in the same process answers with another.
        static const String instance = Uuid().toString();
        values.set("instance", instance);
        return reply(Status::ok, {}, values);
    }

    if (!device)
        return reply(Status::noDevice, "no Q480 is connected");

    if (request.verb == Verb::loadPreset)
    {
        const auto error = loadPreset(request.preset);
        return error.isEmpty() ? reply(Status::ok) : reply(Status::failed, error);
    }

    const auto applied = apply(*request.key, request.value);
    if (!applied.ok)
        return reply(Status::failed, applied.message);
    // The picture follows as it does for a change the device reports
    // (OUTPUT and DIRECT blink when their double-click setting changed).
    if (view != nullptr && request.key->kind != MixerKey::Kind::sampleRate)
        view->updatePanel();
    return reply(Status::ok);
}

// ---- Firmware ----

bool PanelSession::firmwareMismatch() const noexcept
{
    return q480::firmware::isFirmwareMismatch(mixer.firmwareMajor, mixer.firmwareMinor);
}

void PanelSession::firmwareCheck()
{
    timers.stopTimer(firmwareCheckTimer);
    if (mixer.firmwareMajor == 0)
        timers.startTimer(firmwareCheckTimer, firmwareCheckMs);
    else if (firmwareMismatch())
    {
        const int major = mixer.firmwareMajor, minor = mixer.firmwareMinor;
        if (view != nullptr)
            view->firmwareMismatchFound();
        if (onFirmwareMismatch)
            onFirmwareMismatch(major, minor);
    }
}

// ---- Settings and login item ----

void PanelSession::saveMixerProperties()
{
    settingsStore->saveMixerProperties(mixer);
}

void PanelSession::restoreMixerProperties(VELTRIX_MIXER* target)
{
    settingsStore->restoreMixerProperties(target);
}

void PanelSession::resetMixer()
{
    settingsStore->resetMixer();
}

void PanelSession::readLoginItemState()
{
    loginItemPresent = q480::platform::getLoginItem().has_value();
}

void PanelSession::setLaunchAtLogin(bool launch)
{
    q480::platform::setLaunchAtLogin(launch);
    readLoginItemState();
}

// ---- Timers ----

void PanelSession::timerCallback(int timerID)
{
    switch (timerID)
    {
        case refreshTimer:
            refreshTick();
            if (flashSuppressCount.load() > 0)
                --flashSuppressCount;
            // Nothing owed and nothing counted down: a tick would do nothing,
            // so the timer idles until a refresh is owed again (refreshOwed),
            // and a session waiting for reports costs no wake-ups.
            if (mixer.refreshCount == 0 && flashSuppressCount.load() <= 0)
            {
                timers.stopTimer(refreshTimer);
                std::atomic_thread_fence(std::memory_order_seq_cst);
                if (mixer.refreshCount != 0)
                    refreshOwed();
            }
            break;
        case midiOffTimer:
            mixer.midiActivity = 0;
            mixer.refreshCount = 1;
            timers.stopTimer(midiOffTimer);
            refreshOwed();
            break;
        case firmwareCheckTimer: firmwareCheck(); break;
        default:
            // The window's own (the output flash the reader starts): alone,
            // there is nothing to flash.
            if (view == nullptr)
                timers.stopTimer(timerID);
            break;
    }
}

void PanelSession::refreshOwed()
{
    // Pairs with the fence in the refresh timer's callback: either it sees
    // the refresh owed, or this sees the timer stopped.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (deviceOpenState.load() == 2 && !timers.isTimerRunning(refreshTimer))
    {
        timers.startTimer(refreshTimer, refreshPeriodMs);
        immediateRefresh.triggerAsyncUpdate();
    }
}

void PanelSession::refreshTick()
{
    if (mixer.refreshCount == 0)
        return;
    // A refresh shows the record and saves it: what the device reported is
    // kept like a change made here.
    if (view != nullptr)
        view->updatePanel();
    else
    {
        shownMixer = mixer;
        saveMixerProperties();
    }
    mixer.refreshCount = mixer.refreshCount - 1;
    if (mixer.refreshCount == 0 && mixer.firmwareMajor == 0)
        sendCommand(deviceOpenFlag, hid::firmwareVersion, 0);
}

void PanelSession::immediateRefreshTick()
{
    // Only while the timer the tick belongs to runs: a removal in between
    // stopped it and cleared what is owed. The arrival flash suppression
    // counts the timer's own ticks only.
    if (!timers.isTimerRunning(refreshTimer))
        return;
    refreshTick();
    if (view != nullptr)
        view->refreshShownNow();
}

String PanelSession::handleUpdateRequest(const PanelRequest::Request& request)
{
    using PanelRequest::Status;
    if (request.verb == PanelRequest::Verb::updateEnds)
    {
        if (request.processId == terminalUpdateProcess)
            endTerminalUpdate();
        return reply(Status::ok, {});
    }
    if (firmwareUpdateRunning || (terminalUpdateProcess != 0 && terminalUpdateProcess != request.processId))
        return reply(Status::updating, "another firmware update is running");
    if (!q480::platform::processIsRunning(request.processId))
        return reply(Status::badRequest, "no process " + String(request.processId));
    if (terminalUpdateProcess == 0)
    {
        // The update moves the device into its upgrade mode and back: what
        // the system says about it meanwhile is handled once it has ended.
        terminalUpdateHold = std::make_unique<DeviceNoticeHold>();
        terminalUpdateProcess = request.processId;
        terminalUpdateWatch.startTimer(terminalUpdateLookMs);
    }
    return reply(Status::ok, {});
}

void PanelSession::endTerminalUpdate()
{
    terminalUpdateWatch.stopTimer();
    terminalUpdateProcess = 0;
    terminalUpdateHold.reset(); // the notices that waited are handled next
}

void PanelSession::TerminalUpdateWatch::timerCallback()
{
    if (!q480::platform::processIsRunning(session.terminalUpdateProcess))
        session.endTerminalUpdate();
}
