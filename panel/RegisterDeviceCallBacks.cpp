// SPDX-License-Identifier: GPL-3.0-or-later
#include "RegisterDeviceCallBacks.h"

#include "DeviceProtocol.h"
#include "platform/PowerNotices.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>

using namespace q480::platform;

KPX_DEVICE_DESC mydeviceStruct;
std::atomic<AudioDeviceId> gInAudioObjectID { 0 };
std::atomic<AudioDeviceId> gOutAudioObjectID { 0 };

namespace
{
std::unique_ptr<AudioDevices> gAudioDevices;

// Each failed try is followed by the pause, so a search that finds nothing blocks its caller for
// about five seconds.
constexpr int audioSearchTries = 5;
constexpr int audioSearchPauseMs = 1000;
constexpr int rateSettleMs = 300;

// Every event goes through here; without a description or a callback it is dropped.
void raise(KPX_DEVICE_DESC* d, KPX_CallbackEvent event)
{
    if (d != nullptr && d->callback != nullptr)
        d->callback(d->userData, d, event);
}

// The listener's context: the description it was registered with.
void myAudioObjectPropertyListenerProc(KPX_DEVICE_DESC* d, AudioDeviceId device, AudioProperty property)
{
    auto* audio = audioSystem();
    if (audio == nullptr)
        return;
    switch (property)
    {
        case AudioProperty::volumeScalar:
        case AudioProperty::mute:
        case AudioProperty::playThru:
        case AudioProperty::dataSource:
            // The values themselves are not needed; the volume's read cannot
            // fail where no such read exists.
            raise(d, KPX_AUDIO_PROPERTY_CHANGED);
            break;
        case AudioProperty::nominalSampleRate:
        {
            double rate = 0;
            if (!audio->getNominalSampleRate(device, rate))
                break;
            // Keep both sides at one rate, whichever side was changed.
            for (AudioDeviceId side : { gInAudioObjectID.load(), gOutAudioObjectID.load() })
            {
                double current = 0;
                if (side != 0 && (!audio->getNominalSampleRate(side, current) || current != rate))
                    audio->setNominalSampleRate(side, rate);
            }
            if (isInterfaceSampleRate(rate))
                raise(d, KPX_AUDIO_PROPERTY_CHANGED);
            break;
        }
    }
}

// True means only that both sides agree. Two failed reads that leave both rates at 0 agree too, so
// callers must also look at the flags.
bool readBoth(bool& okIn, double& in, bool& okOut, double& out)
{
    auto* audio = audioSystem();
    in = out = 0;
    okIn = audio != nullptr && audio->getNominalSampleRate(gInAudioObjectID.load(), in);
    okOut = audio != nullptr && audio->getNominalSampleRate(gOutAudioObjectID.load(), out);
    return okIn == okOut && in == out;
}
} // namespace

AudioDevices* audioSystem()
{
    // A failed creation is not remembered: the next call tries again.
    if (!gAudioDevices)
        gAudioDevices = createAudioDevices();
    return gAudioDevices.get();
}

void releaseAudioSystem()
{
    // Pointers handed out by audioSystem() end here, so callers fetch a new one instead of keeping
    // it.
    gAudioDevices.reset();
}

bool hw_setSampleRate(int rate)
{
    auto* audio = audioSystem();
    if (audio == nullptr)
        return false;
    const AudioDeviceId in = gInAudioObjectID.load(), out = gOutAudioObjectID.load();
    // The rates before, so that a change reported as failed changes nothing:
    // a side that took the rate while the other refused it (or the sound
    // system stopped answering) gets its old rate back.
    double beforeIn = 0, beforeOut = 0;
    const bool knewIn = audio->getNominalSampleRate(in, beforeIn);
    const bool knewOut = audio->getNominalSampleRate(out, beforeOut);
    bool tookIn, tookOut;
    if (rate == 32000)
    {
        tookIn = audio->setPhysicalFormat32k(in);
        tookOut = audio->setPhysicalFormat32k(out);
    }
    else
    {
        tookIn = audio->setNominalSampleRate(in, rate);
        tookOut = audio->setNominalSampleRate(out, rate);
    }

    bool okIn, okOut;
    double rateIn, rateOut;
    bool ok;
    if (readBoth(okIn, rateIn, okOut, rateOut))
        ok = okIn;
    else
    {
        juce::Thread::sleep(rateSettleMs);
        readBoth(okIn, rateIn, okOut, rateOut);
        ok = okIn && okOut && rateIn == rateOut;
    }
    if (!ok)
    {
        if (tookIn && knewIn && beforeIn != rate)
            audio->setNominalSampleRate(in, beforeIn);
        if (tookOut && knewOut && beforeOut != rate)
            audio->setNominalSampleRate(out, beforeOut);
    }
    return ok;
}

bool audioDeviceNameMatches(const juce::String& name, const juce::String& expected)
{
    // With "Studio 8 Main" expected, "studio 8 main" and "Studio 8" match, but "studio 8" does
    // not, since the leading part is compared with case.
    return name.equalsIgnoreCase(expected) || expected.startsWith(name);
}

void CreateInputDeviceArray(const juce::String& audioDeviceName, const juce::String& manufacturer,
                            KPX_DEVICE_DESC* description)
{
    auto* audio = audioSystem();
    if (audio == nullptr)
        return;
    const auto devices = audio->listDevices();
    // A device with both directions is visited in both passes. No pass stops at its first match,
    // so the last one accepted wins, and ids from an earlier search stay when nothing matches.
    for (const bool inputPass : { true, false })
    {
        for (const auto& dev : devices)
        {
            if (dev.id == 0 || !(inputPass ? dev.hasInput : dev.hasOutput))
                continue;
            if (!audioDeviceNameMatches(dev.name, audioDeviceName) || !dev.manufacturer.equalsIgnoreCase(manufacturer))
                continue;
            // The description is both the key under which the listeners are removed later and the
            // pointer the listener uses, so it must outlive the registration.
            const bool registered = audio->addPropertyListener(
                dev.id, description, [description](AudioDeviceId id, AudioProperty p) {
                    myAudioObjectPropertyListenerProc(description, id, p);
                });
            if (inputPass)
            {
                // A refused registration is accepted when the other side already holds this
                // device. For a device with both directions, the first pass may have added the
                // listener that the second is refused.
                if (registered || gOutAudioObjectID.load() == dev.id)
                    gInAudioObjectID = dev.id;
            }
            else if (registered || gInAudioObjectID.load() == dev.id)
            {
                gOutAudioObjectID = dev.id;
            }
        }
    }
}

// The description must not be null; the handlers check it before they call.
void findAudioDevice(KPX_DEVICE_DESC* description)
{
    for (int attempt = 0; attempt < audioSearchTries; ++attempt)
    {
        CreateInputDeviceArray(description->audioDeviceName, description->manufacturer, description);
        // Both ids are needed. If the output appears only at the third try, the arrival is raised
        // after two pauses; if it never does, no event is raised.
        if (gInAudioObjectID.load() != 0 && gOutAudioObjectID.load() != 0)
        {
            raise(description, KPX_DEVICE_ARRIVED);
            return;
        }
        juce::Thread::sleep(audioSearchPauseMs);
    }
    // The fifth failure's pause is the "one more second" before giving up.
}

namespace
{
// The three properties both HID notices look at; none when any is missing
// (such a device is ignored).
struct HidIdentity
{
    int32_t vendor, product;
    std::string name;

    bool sameIds(const KPX_DEVICE_DESC* d) const { return vendor == d->usbVendorId && product == d->usbProductId; }
};

std::optional<HidIdentity> identityOf(const HidDevice& device)
{
    const auto vendor = device.numberProperty(HidKey::vendorId);
    const auto product = device.numberProperty(HidKey::productId);
    const auto name = device.textProperty(HidKey::product);
    if (!vendor || !product || !name)
        return std::nullopt;
    return HidIdentity { *vendor, *product, *name };
}
} // namespace

void Handle_DeviceMatchingCallback(KPX_DEVICE_DESC* d, const std::shared_ptr<HidDevice>& device)
{
    if (d == nullptr || !device)
        return;
    const auto id = identityOf(*device);
    // The ids alone decide here; the product name must be present but is compared only on removal.
    if (id && id->sameIds(d))
    {
        // Stored before the search, so the callback already finds the new device when the arrival
        // is raised.
        ghidInterface = device;
        findAudioDevice(d);
    }
}

void Handle_DeviceRemovalCallback(KPX_DEVICE_DESC* d, const std::shared_ptr<HidDevice>& device)
{
    if (d == nullptr || !device)
        return;
    // Only the device instance in use: the removal of one that has already
    // been replaced (a notice handled late) leaves its successor alone.
    if (device != ghidInterface)
        return;
    const auto id = identityOf(*device);
    if (id && id->sameIds(d) && juce::String::fromUTF8(id->name.c_str()).equalsIgnoreCase(d->productName))
    {
        // Raised before the ids are cleared, so the callback can still read which audio devices
        // were in use.
        raise(d, KPX_DEVICE_REMOVED);
        gInAudioObjectID = 0;
        gOutAudioObjectID = 0;
    }
}

namespace
{
bool isTheInterface(const KPX_DEVICE_DESC* d, const UsbDeviceInfo& u)
{
    // Names must match with case here, while the HID removal above ignores it.
    return u.productId == d->usbProductId && u.vendorId == d->usbVendorId && u.vendorName == d->manufacturer
           && u.productName == d->productName;
}
} // namespace

void USBPlugCallback(KPX_DEVICE_DESC* d, const std::vector<UsbDeviceInfo>& devices)
{
    for (const auto& u : devices)
        if (d != nullptr && isTheInterface(d, u))
            findAudioDevice(d);
}

// Only the USB device instance of the HID device in use counts: ids and names
// alone would also match the removal of an instance that has already been
// replaced (a replug, the device's return from DFU mode).
void USBRemoveCallback(KPX_DEVICE_DESC* d, const std::vector<UsbDeviceInfo>& devices)
{
    // With no HID device in use, or one that gives no USB instance, no removal is raised.
    const auto inUse = ghidInterface ? ghidInterface->textProperty(HidKey::usbInstance) : std::nullopt;
    for (const auto& u : devices)
        if (d != nullptr && isTheInterface(d, u) && inUse && u.instance.isNotEmpty()
            && *inUse == u.instance.toStdString())
            raise(d, KPX_DEVICE_REMOVED);
}

namespace
{
// HID, USB and power notices that wait while a DeviceNoticeHold lives, in
// the order they came. Message thread.
struct WaitingNotices
{
    int holds = 0;
    std::deque<std::function<void()>> notices;
};
WaitingNotices waiting;

// Handles the notices that waited, oldest first, as long as no new hold
// comes; a notice that comes meanwhile (a handler may block or run a nested
// loop) queues behind them.
void handleWaitingNotices()
{
    while (waiting.holds == 0 && !waiting.notices.empty())
    {
        auto notice = std::move(waiting.notices.front());
        waiting.notices.pop_front();
        notice();
    }
}

void deliver(std::function<void()> notice)
{
    if (waiting.holds > 0 || !waiting.notices.empty())
        waiting.notices.push_back(std::move(notice));
    else
        notice();
}
} // namespace

DeviceNoticeHold::DeviceNoticeHold()
{
    ++waiting.holds;
}

DeviceNoticeHold::~DeviceNoticeHold()
{
    // Handled from the message loop, after what already waits there.
    if (--waiting.holds == 0 && !waiting.notices.empty())
        juce::MessageManager::callAsync(handleWaitingNotices);
}

struct DeviceCallbackRegistration::Impl
{
    KPX_DEVICE_DESC* description;
    std::unique_ptr<PowerNotices> power;
    std::unique_ptr<HidManager> hidManager;
    std::unique_ptr<UsbNotices> usb;
};

DeviceCallbackRegistration::DeviceCallbackRegistration(KPX_DEVICE_DESC* d) : impl(std::make_unique<Impl>())
{
    impl->description = d;

    impl->power = createPowerNotices();
    if (impl->power)
        impl->power->start([d](PowerEvent e) {
            switch (e)
            {
                case PowerEvent::willSleep: deliver([d] { raise(d, KPX_SYSTEM_WILL_SLEEP); }); break;
                case PowerEvent::willPowerOn: deliver([d] { raise(d, KPX_SYSTEM_WILL_POWER_ON); }); break;
                case PowerEvent::hasPoweredOn: deliver([d] { raise(d, KPX_SYSTEM_HAS_POWERED_ON); }); break;
            }
        });

    impl->hidManager = HidManager::create();
    if (impl->hidManager)
    {
        const HidMatching rule { d->usbVendorId, d->usbProductId, 0, 0 };
        impl->hidManager->setMatching(&rule);
        impl->hidManager->setCallbacks(
            [d](const std::shared_ptr<HidDevice>& dev) { deliver([d, dev] { Handle_DeviceMatchingCallback(d, dev); }); },
            [d](const std::shared_ptr<HidDevice>& dev) { deliver([d, dev] { Handle_DeviceRemovalCallback(d, dev); }); });
        impl->hidManager->start(HidRunLoop::messageThread());
    }

    impl->usb = createUsbNotices();
    if (impl->usb)
    {
        impl->usb->start([d](const UsbDeviceInfo& u) { deliver([d, u] { USBPlugCallback(d, { u }); }); },
                         [d](const UsbDeviceInfo& u) { deliver([d, u] { USBRemoveCallback(d, { u }); }); });
        USBRemoveCallback(d, {});
        USBPlugCallback(d, impl->usb->presentDevices());
    }
}

DeviceCallbackRegistration::~DeviceCallbackRegistration()
{
    waiting.notices.clear();
    impl->usb.reset();
    impl->hidManager.reset();
    impl->power.reset();
    if (gAudioDevices)
        gAudioDevices->removePropertyListeners(impl->description);
}
