// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Device notices, the interface's audio devices and their sample rate.
//
// Four sources of notices (HID devices, USB devices, system power, audio
// device properties) are turned into KPX_CallbackEvent values and handed to
// the callback of the one device description, mydeviceStruct. HID, USB and
// power notices arrive on the message thread; audio property notices on the
// audio system's notification thread.
#include "platform/HidPlatform.h"
#include "platform/AudioDevices.h"
#include "platform/UsbNotices.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

enum KPX_CallbackEvent
{
    KPX_DEVICE_ARRIVED = 1,
    KPX_DEVICE_REMOVED = 2,
    KPX_AUDIO_PROPERTY_CHANGED = 3,
    KPX_SYSTEM_WILL_SLEEP = 5,
    KPX_SYSTEM_WILL_POWER_ON = 6,
    KPX_SYSTEM_HAS_POWERED_ON = 7
};

struct KPX_DEVICE_DESC;
using KPX_Callback = void (*)(void* userData, KPX_DEVICE_DESC* context, KPX_CallbackEvent event);

// The identities of the interface that notices are matched against.
struct KPX_DEVICE_DESC
{
    void* userData = nullptr;
    int32_t usbVendorId = 0;
    int32_t usbProductId = 0;
    juce::String productName;     // USB and HID product name
    juce::String audioDeviceName; // name of its audio devices
    juce::String manufacturer;    // USB vendor name and audio device manufacturer
    KPX_Callback callback = nullptr;
};

// Zero at start; filled by the panel before it registers. userData and
// callback are read from the notification thread: they are set before any
// registration and cleared only after every registration has ended.
extern KPX_DEVICE_DESC mydeviceStruct;

// Audio devices of the interface; 0 = none found. Any thread.
extern std::atomic<q480::platform::AudioDeviceId> gInAudioObjectID;
extern std::atomic<q480::platform::AudioDeviceId> gOutAudioObjectID;

// The audio system of this process, created on first use (again after
// releaseAudioSystem()); null when the backend offers none. Message thread
// for creation and release.
q480::platform::AudioDevices* audioSystem();
void releaseAudioSystem();

// Sets the nominal rate of both audio devices (32000 through the physical
// format); true when afterwards both report one rate without error.
// Blocks up to 300 ms. Message thread.
bool hw_setSampleRate(int rate);

// Finds the interface's audio devices (up to five tries one second apart,
// blocking) and raises KPX_DEVICE_ARRIVED once both are known. Message thread.
void findAudioDevice(KPX_DEVICE_DESC* description);
// One search through the system's audio devices; sets gInAudioObjectID and
// gOutAudioObjectID for the devices that match and registers the property
// listener on them.
void CreateInputDeviceArray(const juce::String& audioDeviceName, const juce::String& manufacturer,
                            KPX_DEVICE_DESC* description);
// The name rule: equal ignoring case, or equal with case to a leading part
// of the expected name (the empty name included).
bool audioDeviceNameMatches(const juce::String& name, const juce::String& expected);

// The notices' handlers, as the platform delivers them.
void Handle_DeviceMatchingCallback(KPX_DEVICE_DESC* context, const std::shared_ptr<q480::platform::HidDevice>& device);
void Handle_DeviceRemovalCallback(KPX_DEVICE_DESC* context, const std::shared_ptr<q480::platform::HidDevice>& device);
void USBPlugCallback(KPX_DEVICE_DESC* context, const std::vector<q480::platform::UsbDeviceInfo>& devices);
void USBRemoveCallback(KPX_DEVICE_DESC* context, const std::vector<q480::platform::UsbDeviceInfo>& devices);

// While one lives, HID, USB and power notices are kept, in the order they
// came, instead of being handled (audio property notices are not kept). When
// the last one goes they are handled from the message loop, after the
// messages already queued there; notices that come before then queue behind
// them. Message thread.
class DeviceNoticeHold
{
public:
    DeviceNoticeHold();
    ~DeviceNoticeHold();
    DeviceNoticeHold(const DeviceNoticeHold&) = delete;
    DeviceNoticeHold& operator=(const DeviceNoticeHold&) = delete;
};

// Owns the registrations: power, HID manager, USB notices, in that order,
// then runs USBRemoveCallback and USBPlugCallback once for the devices
// present. Destroying it ends every registration (audio listeners included)
// and drops the notices a DeviceNoticeHold kept; no notice reaches the
// description afterwards. Message thread.
class DeviceCallbackRegistration
{
public:
    explicit DeviceCallbackRegistration(KPX_DEVICE_DESC* description);
    ~DeviceCallbackRegistration();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
