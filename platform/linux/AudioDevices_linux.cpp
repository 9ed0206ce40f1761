// SPDX-License-Identifier: GPL-3.0-or-later
// Audio devices on Linux. The devices are the kernel's USB sound cards (udev
// subsystem "sound", cardN): a card with capture PCMs is an input device, one
// with playback PCMs an output device, named by the card's USB audio control
// interface (iInterface), else the USB device's product string, and made by the
// USB device's manufacturer string. PipeWire nodes that belong to no ALSA card
// (for example null sinks) are listed as devices too. Sample rates go through
// PipeWire (AudioDevices_linux_pipewire.cpp); without it they fail.
#include "platform/AudioDevices.h"
#include "platform/linux/AudioDevices_linux_pipewire.h"

#include <libudev.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace q480::platform
{
using linux_audio::NodeSelector;
using linux_audio::PipeWireGraph;

namespace
{
// What an id stands for; ids stay the same for the process's life.
struct DeviceRef
{
    // Registry key. It names one direction of a device, so the capture and playback sides of one
    // card have different uids and different ids.
    juce::String uid;
    NodeSelector nodes;
};

// Maps uids to numeric ids in both directions. One mutex guards both maps and the counter, because
// listing and the notification thread can use them at the same time.
class IdRegistry
{
public:
    static IdRegistry& get()
    {
        // One registry is shared by every LinuxAudioDevices object, so ids outlive any single
        // instance.
        static IdRegistry r;
        return r;
    }

    // Returns the id already given to this uid, or hands out the next one, starting at 1. Entries
    // are never erased, so an id is not reused for another device.
    AudioDeviceId idFor(const DeviceRef& ref)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = byUid.find(ref.uid);
        if (it != byUid.end())
        {
            refs[it->second] = ref; // the card number may differ after a replug
            return it->second;
        }
        const auto id = next++;
        byUid[ref.uid] = id;
        refs[id] = ref;
        return id;
    }

    // Copies the entry out, so the caller can use it after the lock is released. An unknown id
    // returns false and leaves ref untouched.
    bool lookup(AudioDeviceId id, DeviceRef& ref)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = refs.find(id);
        if (it == refs.end())
            return false;
        ref = it->second;
        return true;
    }

private:
    std::mutex lock;
    std::map<juce::String, AudioDeviceId> byUid;
    std::map<AudioDeviceId, DeviceRef> refs;
    AudioDeviceId next = 1;
};

juce::String sysattr(udev_device* dev, const char* name)
{
    // A null device gives an empty string, and so does an attribute the device lacks. The name
    // fallback in listSoundCards depends on that.
    return dev != nullptr ? juce::String::fromUTF8(udev_device_get_sysattr_value(dev, name)).trim() : juce::String();
}

// One direction of one card. A card that both records and plays yields two of these.
struct CardSide
{
    AudioDeviceInfo info;
    DeviceRef ref;
};

// The USB sound cards' capture and playback sides, in udev's order.
std::vector<CardSide> listSoundCards()
{
    std::vector<CardSide> out;
    auto* ctx = udev_new();
    if (ctx == nullptr)
        return out;
    auto* cards = udev_enumerate_new(ctx);
    udev_enumerate_add_match_subsystem(cards, "sound");
    udev_enumerate_add_match_sysname(cards, "card[0-9]*");
    udev_enumerate_scan_devices(cards);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(cards))
    {
        // This takes a reference of its own, released at the end of the loop body. The parent
        // pointers below must not be used after that.
        auto* card = udev_device_new_from_syspath(ctx, udev_list_entry_get_name(entry));
        if (card == nullptr)
            continue;
        // Parents belong to the card and are freed with it.
        auto* usbInterface = udev_device_get_parent_with_subsystem_devtype(card, "usb", "usb_interface");
        auto* usbDevice = udev_device_get_parent_with_subsystem_devtype(card, "usb", "usb_device");
        const juce::String sysname(udev_device_get_sysname(card));
        const int number = sysname.fromFirstOccurrenceOf("card", false, false).getIntValue();
        // Skips cards with no USB device above them. The digits check is needed because the glob
        // only requires one digit after "card" and then accepts any text.
        if (usbDevice != nullptr && sysname.fromFirstOccurrenceOf("card", false, false).containsOnly("0123456789"))
        {
            auto name = sysattr(usbInterface, "interface");
            if (name.isEmpty())
                name = sysattr(usbDevice, "product");
            const auto manufacturer = sysattr(usbDevice, "manufacturer");

            bool capture = false, playback = false;
            auto* pcms = udev_enumerate_new(ctx);
            // Limits the scan to this card's own descendants.
            udev_enumerate_add_match_parent(pcms, card);
            udev_enumerate_add_match_sysname(pcms, ("pcmC" + juce::String(number) + "D*").toRawUTF8());
            udev_enumerate_scan_devices(pcms);
            udev_list_entry* pcm;
            udev_list_entry_foreach(pcm, udev_enumerate_get_list_entry(pcms))
            {
                const juce::String path(udev_list_entry_get_name(pcm));
                // PCM names end in their direction: pcmC2D0c is capture on card 2, pcmC2D0p is
                // playback. One match of a kind is enough, however many PCMs the card has.
                capture = capture || path.endsWithChar('c');
                playback = playback || path.endsWithChar('p');
            }
            udev_enumerate_unref(pcms);

            const juce::String cardPath(udev_device_get_syspath(card));
            for (bool isCapture : { true, false })
            {
                if (!(isCapture ? capture : playback))
                    continue;
                CardSide side;
                side.ref.uid = cardPath + (isCapture ? ":capture" : ":playback");
                side.ref.nodes.capture = isCapture;
                side.ref.nodes.alsaCard = number;
                // Id 0 is a placeholder, as the registry never hands it out. listDevices fills in
                // the real id.
                side.info = { 0, side.ref.uid, name, manufacturer, isCapture, !isCapture };
                out.push_back(side);
            }
        }
        udev_device_unref(card);
    }
    udev_enumerate_unref(cards);
    udev_unref(ctx);
    return out;
}

class LinuxAudioDevices final : public AudioDevices
{
public:
    // The graph's callback may run as soon as the graph exists, and the notifier thread uses the
    // graph. Both members are therefore declared after the locks and flags they touch, with the
    // thread last.
    LinuxAudioDevices()
        : graph(std::make_unique<PipeWireGraph>([this] { somethingChanged(); })),
          notifier([this] { runNotifier(); })
    {
    }

    ~LinuxAudioDevices() override
    {
        {
            std::lock_guard<std::mutex> g(noticeLock);
            // Set under the lock so the notifier cannot test the flag, miss the wake-up and then
            // sleep forever.
            stopping = true;
        }
        noticeWake.notify_all();
        // The thread must end before the graph goes, because checkRates reads rates through it.
        notifier.join();
        graph.reset();
    }

    // Ids are registered here, so the other methods accept a device only once it has been listed.
    // Sound cards come first, then standalone nodes.
    std::vector<AudioDeviceInfo> listDevices() override
    {
        std::vector<AudioDeviceInfo> out;
        for (auto& side : listSoundCards())
        {
            side.info.id = IdRegistry::get().idFor(side.ref);
            out.push_back(side.info);
        }
        for (auto& node : graph->standaloneNodes())
        {
            for (bool isCapture : { true, false })
            {
                if (!(isCapture ? node.capture : node.playback))
                    continue;
                DeviceRef ref;
                // The prefix keeps these uids apart from the sysfs paths used for cards.
                ref.uid = "pipewire:" + node.nodeName + (isCapture ? ":capture" : ":playback");
                ref.nodes.capture = isCapture;
                ref.nodes.nodeName = node.nodeName;
                out.push_back({ IdRegistry::get().idFor(ref), ref.uid, node.name, node.manufacturer, isCapture, !isCapture });
            }
        }
        return out;
    }

    bool getNominalSampleRate(AudioDeviceId device, double& hz) override
    {
        DeviceRef ref;
        return IdRegistry::get().lookup(device, ref) && graph->readRate(ref.nodes, hz);
    }

    bool setNominalSampleRate(AudioDeviceId device, double hz) override
    {
        DeviceRef ref;
        return IdRegistry::get().lookup(device, ref) && graph->setRate(ref.nodes, hz);
    }

    // The sound server chooses the sample format: asking for 32000 Hz is asking
    // for that rate, which fails where the hardware does not take it.
    bool setPhysicalFormat32k(AudioDeviceId device) override
    {
        return setNominalSampleRate(device, 32000.0);
    }

    // Registers one callback per owner and device; adding the same pair again replaces the
    // callback. Returns false for an id the registry does not know.
    bool addPropertyListener(AudioDeviceId device, const void* owner, PropertyListener listener) override
    {
        DeviceRef ref;
        if (!IdRegistry::get().lookup(device, ref))
            return false;
        double hz = 0;
        const bool known = graph->readRate(ref.nodes, hz);
        std::lock_guard<std::mutex> g(listenersLock);
        // Records the current rate as the baseline. With 48000 stored, a notice that still reads
        // 48000 calls nobody, while 44100 does. If the rate can't be read, the first successful
        // read counts as a change.
        if (known)
            lastRate[device] = hz;
        for (auto& l : listeners)
        {
            if (l.owner == owner && l.device == device)
            {
                l.fn = std::move(listener);
                return true;
            }
        }
        listeners.push_back({ owner, device, std::move(listener) });
        return true;
    }

    void removePropertyListeners(const void* owner) override
    {
        // Waits for callbacks running on the notifier thread, so once this returns on another
        // thread none of the owner's callbacks is still running. Take callbackLock before
        // listenersLock, as checkRates does.
        std::lock_guard<std::recursive_mutex> c(callbackLock);
        std::lock_guard<std::mutex> g(listenersLock);
        listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                       [owner](const Listener& l) { return l.owner == owner; }),
                        listeners.end());
    }

private:
    struct Listener
    {
        const void* owner;
        AudioDeviceId device;
        PropertyListener fn;
    };

    std::mutex listenersLock;
    // Recursive so that a listener can call removePropertyListeners from inside its own callback
    // without deadlocking.
    std::recursive_mutex callbackLock; // held while listeners run
    std::vector<Listener> listeners;
    std::map<AudioDeviceId, double> lastRate; // last rate reported per device

    std::mutex noticeLock;
    std::condition_variable noticeWake;
    // Several changes before the notifier wakes merge into one pass over the rates.
    bool dirty = false;
    bool stopping = false;

    std::unique_ptr<PipeWireGraph> graph;
    std::thread notifier;

    // PipeWire's thread: only flag it.
    void somethingChanged()
    {
        {
            std::lock_guard<std::mutex> g(noticeLock);
            dirty = true;
        }
        noticeWake.notify_all();
    }

    // The notification thread: rereads the watched devices' rates after every
    // change and tells the listeners of each device whose rate moved.
    void runNotifier()
    {
        std::unique_lock<std::mutex> g(noticeLock);
        for (;;)
        {
            noticeWake.wait(g, [this] { return stopping || dirty; });
            if (stopping)
                return;
            // Cleared before the rates are read, so a change arriving during checkRates sets it
            // again and causes another pass.
            dirty = false;
            // Released so that somethingChanged never waits on rate reads or listeners.
            g.unlock();
            checkRates();
            g.lock();
        }
    }

    void checkRates()
    {
        // Each device appears once, however many listeners it has, so its rate is read and
        // compared once per pass.
        std::vector<AudioDeviceId> watched;
        {
            std::lock_guard<std::mutex> g(listenersLock);
            for (auto& l : listeners)
                if (std::find(watched.begin(), watched.end(), l.device) == watched.end())
                    watched.push_back(l.device);
        }
        for (auto device : watched)
        {
            DeviceRef ref;
            double hz = 0;
            // A device that can't be read keeps its last rate. If it comes back at the same rate,
            // nobody is called.
            if (!IdRegistry::get().lookup(device, ref) || !graph->readRate(ref.nodes, hz))
                continue;
            std::vector<PropertyListener> toCall;
            {
                std::lock_guard<std::mutex> g(listenersLock);
                auto it = lastRate.find(device);
                if (it != lastRate.end() && it->second == hz)
                    continue;
                // Stored before the listeners run, and listenersLock is dropped before
                // callbackLock is taken, which preserves the lock order.
                lastRate[device] = hz;
            }
            std::lock_guard<std::recursive_mutex> c(callbackLock);
            {
                // Callbacks are copied only once callbackLock is held, so an owner removed before
                // this point is not called. Calling the copies without listenersLock lets a
                // listener add or remove listeners.
                std::lock_guard<std::mutex> g(listenersLock);
                for (auto& l : listeners)
                    if (l.device == device)
                        toCall.push_back(l.fn);
            }
            for (auto& fn : toCall)
                fn(device, AudioProperty::nominalSampleRate);
        }
    }
};
} // namespace

std::unique_ptr<AudioDevices> createAudioDevices()
{
    return std::make_unique<LinuxAudioDevices>();
}

} // namespace q480::platform
