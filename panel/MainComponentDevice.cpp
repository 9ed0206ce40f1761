// SPDX-License-Identifier: GPL-3.0-or-later
// Device presence: arrival, removal, sleep and wake, and the audio property
// notice, as they reach the panel through OnApiCallback; sending the whole
// record to the device; closing the device at the end.
//
// Arrival and wake block the message thread for their waits (up to 1.5 s of
// open attempts, 200 ms before the version query, 300 ms per rate setting):
// the device is only talked to in this order.
#include "DeviceProtocol.h"
#include "HidCommands.h"
#include "MainComponent.h"
#include "RegisterDeviceCallBacks.h"
#include "UsbIdentity.h"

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
} // namespace

struct MainComponent::DeviceNotices
{
    explicit DeviceNotices(KPX_DEVICE_DESC* d) : registration(d) {}
    DeviceCallbackRegistration registration;
};

void MainComponent::registerDeviceCallbacks()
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

void MainComponent::unregisterDeviceCallbacks()
{
    // No notice reaches the panel after this; the audio listeners are gone too.
    deviceNotices.reset();
    gInAudioObjectID = 0;
    gOutAudioObjectID = 0;
    mydeviceStruct = {};
    closeDevice();
    releaseAudioSystem();
}

void MainComponent::OnApiCallback(void* userData, void*, int event)
{
    auto* panel = static_cast<MainComponent*>(userData);
    if (panel == nullptr)
        return;
    switch (event)
    {
        case KPX_DEVICE_ARRIVED: panel->deviceArrived(); break;
        case KPX_DEVICE_REMOVED: panel->deviceRemoved(); break;
        case KPX_AUDIO_PROPERTY_CHANGED: panel->audioPropertyChanged(); break;
        case KPX_SYSTEM_HAS_POWERED_ON: panel->systemHasPoweredOn(); break;
        default: break; // sleep and power-on: nothing to do
    }
}

void MainComponent::setDeviceOpenFlag(bool open)
{
    if (deviceOpenFlag == nullptr)
        deviceOpenFlag = new bool(false);
    *deviceOpenFlag = open;
    deviceOpenState = open ? 2 : 1;
}

void MainComponent::deviceArrived()
{
    flashSuppressCount = arrivalFlashSuppressTicks;

    // Already open (a second notice for the same device): the records, the
    // reader and the device are as they should be. Clearing the records here
    // would later save zeros over the user's settings.
    if (deviceOpenFlag != nullptr && *deviceOpenFlag)
    {
        enableUIItmes(true);
        recreateStatusItem();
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
        enableUIItmes(false);
        recreateStatusItem();
        return;
    }

    hidThread = std::make_unique<MyHIDThread>(&readerLink, &mixer);
    hidThread->startThread();

    if (*deviceOpenFlag)
    {
        restoreMixerProperties(&mixer);
        shownMixer = mixer;

        applyRecordSampleRate();
        initValuesToHardware();
        Thread::sleep(versionQueryDelayMs);
        sendCommand(deviceOpenFlag, hid::firmwareVersion, 0);

        mixer.refreshCount = mixer.refreshCount + 1;
        startTimer(refreshTimer, refreshPeriodMs);
        startTimer(firmwareCheckTimer, firmwareCheckMs);
        menuItemsChanged();
    }
    enableUIItmes(true);
    recreateStatusItem();
}

void MainComponent::refreshOwed()
{
    // Pairs with the fence in the refresh timer's callback: either it sees
    // the refresh owed, or this sees the timer stopped.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (deviceOpenState.load() == 2 && !isTimerRunning(refreshTimer))
    {
        startTimer(refreshTimer, refreshPeriodMs);
        immediateRefresh.triggerAsyncUpdate();
    }
}

void MainComponent::applyRecordSampleRate()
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

void MainComponent::deviceRemoved()
{
    mixer.firmwareMajor = 0;
    menuItemsChanged();
    saveMixerProperties(); // only while the panel is still enabled
    mixer.refreshCount = 0;
    stopTimer(refreshTimer);
    enableUIItmes(false);
    menuItemsChanged();
    closeDevice();
}

void MainComponent::closeDevice()
{
    if (deviceOpenFlag != nullptr && (!ghidInterface || ghidInterface->close() == 0))
        setDeviceOpenFlag(false);
    hidThread.reset(); // waits for the reader to end
    ghidInterface.reset();
    delete deviceOpenFlag;
    deviceOpenFlag = nullptr;
    deviceOpenState = 0;
}

void MainComponent::systemHasPoweredOn()
{
    if (deviceOpenFlag != nullptr && *deviceOpenFlag)
    {
        sendCommand(deviceOpenFlag, hid::firmwareVersion, 0);
        Thread::sleep(versionQueryDelayMs);
        sendCommand(deviceOpenFlag, hid::firmwareVersion, 0);
        mixer.refreshCount = mixer.refreshCount + 1;
        startTimer(refreshTimer, refreshPeriodMs);
    }
    menuItemsChanged();
}

// Notification thread: touches no control. menuItemsChanged() only posts an
// asynchronous rebuild.
void MainComponent::audioPropertyChanged()
{
    menuItemsChanged();
    if (deviceOpenState.load() != 1)
    {
        mixer.refreshCount = 1;
        refreshOwed();
    }
}

void MainComponent::recreateStatusItem()
{
    createSysTry();
}

void MainComponent::initValuesToHardware(const VELTRIX_MIXER& values)
{
    const bool* flag = deviceOpenFlag;
    sendCommand(flag, hid::pad1, values.pad1 != 0 ? 1 : 0);
    sendCommand(flag, hid::pad2, values.pad2 != 0 ? 1 : 0);
    sendCommand(flag, hid::hpf1, values.hpf1 != 0 ? 1 : 0);
    sendCommand(flag, hid::hpf2, values.hpf2 != 0 ? 1 : 0);
    sendCommand(flag, hid::directMonoStereo, values.directMonoStereo);
    sendCommand(flag, hid::outputMonitor, values.outputMonitor);
    imageButtonDIRECT->setToggleState(values.direct != 0, dontSendNotification);
    sendCommand(flag, hid::direct, values.direct);
    sendCommand(flag, hid::output, values.output);
    sendVolume(flag, hid::volume12, values.vol12);
    sendVolume(flag, hid::volume34, values.vol34);
    sendVolume(flag, hid::volumeHP, values.volHP);
    sendCommand(flag, hid::mute12, values.mute12);
    sendCommand(flag, hid::mute34, values.mute34);
    sendCommand(flag, hid::muteHP, values.muteHP);

    for (auto [lamp, on] : { std::pair { imageButtonMUTE12.get(), values.mute12 != 0 },
                             std::pair { imageButtonMUTE34.get(), values.mute34 != 0 },
                             std::pair { imageButtonMUTEHP.get(), values.muteHP != 0 } })
    {
        lamp->setToggleState(on, dontSendNotification);
        lamp->setEnabled(on);
    }
    switchOutputSourceButtons(values.output);
    setMUTE_UNMUTE_Button();
}
