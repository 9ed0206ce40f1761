// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual audio system: devices and rates live in memory; listeners run on one
// notification thread of their own, as on a real system.
#include "platform/virtual/AudioDevices_virtual.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace q480::platform
{
namespace
{
// Simulates an audio system in memory: one process-wide System holds the devices, the allowed
// rates and the listeners, and the VirtualAudioDevices objects all work on that shared state. A
// rate change is stored under stateLock and queued once that lock is released; the worker thread
// then takes the queue in order and calls the listeners of the device. The VirtualAudio functions
// play the outside world: they add and remove devices, change rates and make calls fail. Delivery
// is asynchronous, so a caller that wants to see its effects flushes first.
struct DeviceState
{
    VirtualAudioDevice desc;
    bool failRates = false;
    // Refuses new registrations only; listeners already registered are still called.
    bool failListeners = false;
    int setCalls = 0;
};

// Instance, owner and device together form the key: registering again under the same three
// replaces the function.
struct Listener
{
    const void* instance;
    const void* owner;
    AudioDeviceId device;
    AudioDevices::PropertyListener fn;
};

const std::vector<double> defaultRates { 32000, 44100, 48000, 88200, 96000, 176400, 192000 };

class System
{
public:
    static System& get()
    {
        static System s;
        return s;
    }

    // The flag is set under queueLock so that the worker cannot miss it between testing its
    // condition and going to sleep. Notices still queued are dropped, and the join keeps the
    // members alive until the thread has ended.
    ~System()
    {
        {
            std::lock_guard<std::mutex> g(queueLock);
            stopping = true;
        }
        queueChanged.notify_all();
        if (worker.joinable())
            worker.join();
    }

    // Device state, guarded by stateLock.
    std::mutex stateLock;
    std::map<AudioDeviceId, DeviceState> devices;
    std::vector<double> allowed = defaultRates;
    std::function<void()> beforeNextRateRead;
    // Runs on through reset(), so an id kept from before a reset does not match a later device.
    AudioDeviceId nextId = 1;

    // Listeners: changed under listenersLock; callbacks run holding callbackLock
    // (recursive, so a listener may remove listeners from inside itself).
    std::mutex listenersLock;
    // Taken before listenersLock wherever both are held. Since it is held for a whole delivery,
    // removal from another thread waits until the running callbacks have returned.
    std::recursive_mutex callbackLock;
    std::vector<Listener> listeners;

    void notify(AudioDeviceId device, AudioProperty property)
    {
        {
            std::lock_guard<std::mutex> g(queueLock);
            queue.emplace_back(device, property);
            // The thread starts with the first notice; until then flush() finds an empty queue and
            // returns at once.
            if (!worker.joinable())
                worker = std::thread([this] { run(); });
        }
        queueChanged.notify_all();
    }

    // Waits for the notice in progress too, not just for an empty queue. Don't call it from a
    // listener: `delivering` stays true until that listener returns.
    void flush()
    {
        std::unique_lock<std::mutex> g(queueLock);
        idle.wait(g, [this] { return queue.empty() && !delivering; });
    }

private:
    std::mutex queueLock;
    std::condition_variable queueChanged, idle;
    std::deque<std::pair<AudioDeviceId, AudioProperty>> queue;
    bool delivering = false;
    bool stopping = false;
    std::thread worker;

    void run()
    {
        std::unique_lock<std::mutex> g(queueLock);
        for (;;)
        {
            queueChanged.wait(g, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            auto [device, property] = queue.front();
            queue.pop_front();
            // Set before the lock is released, so that flush() does not take the emptied queue for
            // finished work.
            delivering = true;
            // Listeners run without queueLock, so they may cause further notices, which join the
            // end of the queue.
            g.unlock();
            deliver(device, property);
            g.lock();
            delivering = false;
            if (queue.empty())
                idle.notify_all();
        }
    }

    void deliver(AudioDeviceId device, AudioProperty property)
    {
        std::lock_guard<std::recursive_mutex> c(callbackLock);
        std::vector<AudioDevices::PropertyListener> toCall;
        {
            // The functions are copied so that listenersLock is free during the calls and a
            // listener can add or remove entries.
            std::lock_guard<std::mutex> g(listenersLock);
            for (auto& l : listeners)
                if (l.device == device)
                    toCall.push_back(l.fn);
        }
        for (auto& fn : toCall)
            fn(device, property);
    }
};

// Sets the rate; true when it changed. Caller holds stateLock.
bool storeRate(DeviceState& d, double hz)
{
    // Setting 48000 on a device already at 48000 returns false, and the callers then send no
    // notice.
    if (d.desc.rate == hz)
        return false;
    d.desc.rate = hz;
    return true;
}

class VirtualAudioDevices final : public AudioDevices
{
public:
    ~VirtualAudioDevices() override
    {
        auto& s = System::get();
        // Waits for a delivery in progress, so no listener of this object is running once its
        // entries are gone.
        std::lock_guard<std::recursive_mutex> c(s.callbackLock);
        std::lock_guard<std::mutex> g(s.listenersLock);
        auto& l = s.listeners;
        l.erase(std::remove_if(l.begin(), l.end(), [this](const Listener& x) { return x.instance == this; }), l.end());
    }

    std::vector<AudioDeviceInfo> listDevices() override
    {
        auto& s = System::get();
        std::lock_guard<std::mutex> g(s.stateLock);
        std::vector<AudioDeviceInfo> out;
        for (auto& [id, d] : s.devices)
            out.push_back({ id, d.desc.uid, d.desc.name, d.desc.manufacturer, d.desc.hasInput, d.desc.hasOutput });
        return out;
    }

    bool getNominalSampleRate(AudioDeviceId device, double& hz) override
    {
        auto& s = System::get();
        std::function<void()> before;
        {
            std::lock_guard<std::mutex> g(s.stateLock);
            // Taken out under the lock, so it runs once, and called after the lock is released, so
            // it may itself change devices or rates before the read below.
            before = std::move(s.beforeNextRateRead);
            s.beforeNextRateRead = nullptr;
        }
        if (before)
            before();
        std::lock_guard<std::mutex> g(s.stateLock);
        auto it = s.devices.find(device);
        if (it == s.devices.end() || it->second.failRates)
            return false;
        hz = it->second.desc.rate;
        return true;
    }

    bool setNominalSampleRate(AudioDeviceId device, double hz) override
    {
        auto& s = System::get();
        bool changed = false;
        {
            std::lock_guard<std::mutex> g(s.stateLock);
            auto it = s.devices.find(device);
            if (it == s.devices.end())
                return false;
            // Counted before the checks: with the default rates, a request for 22050 is refused
            // but still raises the count.
            ++it->second.setCalls;
            if (it->second.failRates || std::find(s.allowed.begin(), s.allowed.end(), hz) == s.allowed.end())
                return false;
            changed = storeRate(it->second, hz);
        }
        if (changed)
            s.notify(device, AudioProperty::nominalSampleRate);
        return true;
    }

    bool setPhysicalFormat32k(AudioDeviceId device) override
    {
        return setNominalSampleRate(device, 32000.0);
    }

    bool addPropertyListener(AudioDeviceId device, const void* owner, PropertyListener listener) override
    {
        auto& s = System::get();
        {
            // stateLock is released before listenersLock is taken; the two are never held
            // together.
            std::lock_guard<std::mutex> g(s.stateLock);
            auto it = s.devices.find(device);
            if (it == s.devices.end() || it->second.failListeners)
                return false;
        }
        std::lock_guard<std::mutex> g(s.listenersLock);
        for (auto& l : s.listeners)
        {
            if (l.instance == this && l.owner == owner && l.device == device)
            {
                l.fn = std::move(listener);
                return true;
            }
        }
        s.listeners.push_back({ this, owner, device, std::move(listener) });
        return true;
    }

    void removePropertyListeners(const void* owner) override
    {
        auto& s = System::get();
        std::lock_guard<std::recursive_mutex> c(s.callbackLock);
        std::lock_guard<std::mutex> g(s.listenersLock);
        auto& l = s.listeners;
        l.erase(std::remove_if(l.begin(), l.end(),
                               [&](const Listener& x) { return x.instance == this && x.owner == owner; }),
                l.end());
    }
};
} // namespace

std::unique_ptr<AudioDevices> createAudioDevices()
{
    return std::make_unique<VirtualAudioDevices>();
}

AudioDeviceId VirtualAudio::add(VirtualAudioDevice device)
{
    auto& s = System::get();
    std::lock_guard<std::mutex> g(s.stateLock);
    auto id = s.nextId++;
    // The device given id 3 becomes "virtual-audio-3" if it has no uid.
    if (device.uid.isEmpty())
        device.uid = "virtual-audio-" + juce::String(id);
    s.devices[id].desc = std::move(device);
    return id;
}

// Sends no notice and leaves the listeners registered for this id in place.
void VirtualAudio::remove(AudioDeviceId device)
{
    auto& s = System::get();
    std::lock_guard<std::mutex> g(s.stateLock);
    s.devices.erase(device);
}

// Skips the allowed rates, the forced failure and the call count, so 22050 is stored here although
// setNominalSampleRate() would refuse it by default.
void VirtualAudio::changeRateFromOutside(AudioDeviceId device, double hz)
{
    auto& s = System::get();
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(s.stateLock);
        auto it = s.devices.find(device);
        if (it != s.devices.end())
            changed = storeRate(it->second, hz);
    }
    if (changed)
        s.notify(device, AudioProperty::nominalSampleRate);
}

// Queues a notice without changing a value or checking that the device exists.
void VirtualAudio::touchProperty(AudioDeviceId device, AudioProperty property)
{
    System::get().notify(device, property);
}

// Checked on later set calls only; devices keep their present rate even if it is not in the new
// list.
void VirtualAudio::setAllowedRates(std::vector<double> rates)
{
    auto& s = System::get();
    std::lock_guard<std::mutex> g(s.stateLock);
    s.allowed = std::move(rates);
}

// Affects reading and setting through AudioDevices; rateOf() still reports the stored rate.
void VirtualAudio::setRateCallsFail(AudioDeviceId device, bool fail)
{
    auto& s = System::get();
    std::lock_guard<std::mutex> g(s.stateLock);
    if (auto it = s.devices.find(device); it != s.devices.end())
        it->second.failRates = fail;
}

void VirtualAudio::setListenerRegistrationFails(AudioDeviceId device, bool fail)
{
    auto& s = System::get();
    std::lock_guard<std::mutex> g(s.stateLock);
    if (auto it = s.devices.find(device); it != s.devices.end())
        it->second.failListeners = fail;
}

double VirtualAudio::rateOf(AudioDeviceId device)
{
    auto& s = System::get();
    std::lock_guard<std::mutex> g(s.stateLock);
    auto it = s.devices.find(device);
    return it == s.devices.end() ? 0.0 : it->second.desc.rate;
}

int VirtualAudio::rateSetCalls(AudioDeviceId device)
{
    auto& s = System::get();
    std::lock_guard<std::mutex> g(s.stateLock);
    auto it = s.devices.find(device);
    return it == s.devices.end() ? 0 : it->second.setCalls;
}

void VirtualAudio::flushNotifications()
{
    System::get().flush();
}

// Runs on the thread that next calls getNominalSampleRate(), whichever device it asks for. A
// second call before that replaces the first function.
void VirtualAudio::whenRateIsNextRead(std::function<void()> what)
{
    auto& s = System::get();
    std::lock_guard<std::mutex> g(s.stateLock);
    s.beforeNextRateRead = std::move(what);
}

void VirtualAudio::reset()
{
    auto& s = System::get();
    // Flushed before stateLock is taken, since a listener that reads a rate needs that lock to
    // finish. Registered listeners survive the reset.
    s.flush();
    std::lock_guard<std::mutex> g(s.stateLock);
    s.devices.clear();
    s.allowed = defaultRates;
    s.beforeNextRateRead = nullptr;
}

} // namespace q480::platform
