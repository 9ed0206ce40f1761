// SPDX-License-Identifier: GPL-3.0-or-later
// `virtual` HID backend: managers and devices bound in process to virtual Q480
// instances (HidVirtual::attach). Each thread's HidRunLoop is a queue of
// posted deliveries with a condition variable for the timed wait.
//
// Lock order: a device's lock (held while it calls its listeners) may be
// followed by a handle's, the bus's or a loop's lock; none of those is ever
// held while calling into a device.
#include "platform/HidPlatform.h"
#include "platform/virtual/HidPlatform_virtual.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace q480::platform
{

namespace
{
using Clock = std::chrono::steady_clock;

// Carries HID traffic between virtual devices in this process and the HidManager and HidDevice
// interfaces. An attached device sits on a process-wide bus with a watcher; arrivals and plug
// changes go from there to each live manager core, which posts the announcement to the loop given
// to start(). An open handle listens to the device directly and posts input reports to its own
// loop, while output reports go to the device on the caller's thread. Posted closures hold weak
// pointers, so managers and handles may die while deliveries are still queued.
class VirtualRunLoop : public HidRunLoop
{
public:
    virtual void post(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> g(m);
        queue.push_back(std::move(fn));
        cv.notify_one();
    }

    Outcome run(int timeoutMs) override
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;)
        {
            // A stop raised by a delivery takes effect right after it and leaves the rest queued
            // for the next run. The deadline is not looked at until the queue is empty, so a
            // timeout of 0 still runs what is waiting.
            while (runOne())
                if (takeStop())
                    return Outcome::stopped;
            std::unique_lock<std::mutex> l(m);
            // Catches a stop raised while the queue was empty, even before run() was called.
            // Clearing the flag makes it end one run only.
            if (stopFlag)
            {
                stopFlag = false;
                return Outcome::stopped;
            }
            if (Clock::now() >= deadline)
                return Outcome::timedOut;
            // The predicate also catches work posted between the drain above and taking this lock,
            // whose notify came before anyone waited.
            cv.wait_until(l, deadline, [this] { return !queue.empty() || stopFlag; });
        }
    }

    int runPending() override
    {
        size_t count;
        {
            std::lock_guard<std::mutex> g(m);
            // The count is fixed up front so that deliveries which post more work cannot keep this
            // call going: with 3 queued, each posting another, 3 run and 3 remain.
            count = queue.size();
        }
        int handled = 0;
        while (count-- > 0 && runOne())
            ++handled;
        return handled;
    }

    void stop() override
    {
        std::lock_guard<std::mutex> g(m);
        stopFlag = true;
        cv.notify_one();
    }

private:
    bool runOne()
    {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(m);
            if (queue.empty())
                return false;
            fn = std::move(queue.front());
            queue.pop_front();
        }
        // Called without the lock, because fn may post to this loop or stop it, and both take m.
        fn();
        return true;
    }

    bool takeStop()
    {
        std::lock_guard<std::mutex> g(m);
        const bool s = stopFlag;
        stopFlag = false;
        return s;
    }

    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stopFlag = false;
};

// The message thread: deliveries are posted as JUCE messages.
class VirtualMessageLoop : public VirtualRunLoop
{
public:
    void post(std::function<void()> fn) override { juce::MessageManager::callAsync(std::move(fn)); }
    // JUCE's own dispatch runs the deliveries, so the inherited queue stays empty and there is
    // nothing here to run, wait for or stop.
    Outcome run(int) override { return Outcome::timedOut; }
    int runPending() override { return 0; }
    void stop() override {}
};

// Gives null for a null loop or one of another type; start() then returns false.
std::shared_ptr<VirtualRunLoop> asVirtual(const std::shared_ptr<HidRunLoop>& loop)
{
    return std::dynamic_pointer_cast<VirtualRunLoop>(loop);
}

// One handle on a virtual device, which may outlive the attachment: dev turns null on detach while
// others still hold the handle. m guards the fields and is released before each call into the
// device.
class VirtualDevice : public HidDevice,
                      public VirtualQ480Hid::Listener,
                      public std::enable_shared_from_this<VirtualDevice>
{
public:
    explicit VirtualDevice(VirtualQ480Hid& d) : dev(&d) {}

    ~VirtualDevice() override { detachFromDevice(); }

    std::optional<int32_t> numberProperty(std::string_view key) const override
    {
        if (key == HidKey::vendorId) return VirtualQ480Hid::vendorId;
        if (key == HidKey::productId) return VirtualQ480Hid::productId;
        if (key == HidKey::primaryUsagePage) return VirtualQ480Hid::usagePage;
        if (key == HidKey::primaryUsage) return VirtualQ480Hid::usage;
        return std::nullopt;
    }

    std::optional<std::string> textProperty(std::string_view key) const override
    {
        if (key == HidKey::product) return std::string(VirtualQ480Hid::productName);
        return std::nullopt;
    }

    int open() override
    {
        VirtualQ480Hid* d;
        {
            std::lock_guard<std::mutex> g(m);
            if (isOpen) return EBUSY;
            d = dev;
        }
        if (d == nullptr || !d->isPlugged()) return ENODEV;
        if (d->refusesOpen()) return EACCES;
        {
            std::lock_guard<std::mutex> g(m);
            // Set before the listener is added, since a report may come in on another thread at
            // once and inputReport() drops what arrives while isOpen is false.
            isOpen = true;
            listening = true;
        }
        d->addListener(this);
        return 0;
    }

    int close() override
    {
        std::shared_ptr<VirtualRunLoop> oldLoop;
        VirtualQ480Hid* d;
        bool wasListening;
        {
            std::lock_guard<std::mutex> g(m);
            if (!isOpen) return EBADF;
            isOpen = false;
            early.clear();
            // Deliveries still in the loop's queue check isOpen and callback when they run, so
            // they do nothing on a closed handle.
            oldLoop = std::move(loop);
            loop.reset();
            callback = nullptr;
            wasListening = listening;
            listening = false;
            d = dev;
        }
        if (wasListening && d != nullptr) d->removeListener(this);
        // Makes a run() on that loop return stopped, also when close() is called from one of its
        // deliveries.
        if (oldLoop) oldLoop->stop();
        return 0;
    }

    void scheduleInputReports(std::shared_ptr<HidRunLoop> l, InputReportCallback cb) override
    {
        // Held across the whole hand-over, so a new report, which needs m in inputReport(), cannot
        // overtake the early ones.
        std::lock_guard<std::mutex> g(m);
        loop = asVirtual(l);
        callback = std::move(cb);
        // Reports that came between open() and now wait in the device's
        // buffer, as hidraw's do; hand them over first, in order.
        if (loop)
            for (auto& bytes : early)
                post(std::move(bytes));
        early.clear();
    }

    int setOutputReport(uint8_t reportId, const uint8_t* data, size_t length) override
    {
        VirtualQ480Hid* d;
        {
            std::lock_guard<std::mutex> g(m);
            if (!isOpen) return EBADF;
            d = dev;
        }
        // A detached handle still counts as open but has no device, hence ENODEV here and not
        // EBADF.
        if (d == nullptr) return ENODEV;
        if (reportId != 0) return EINVAL; // the device has no numbered reports
        // Called without m: a device that answers from within this call would reach inputReport(),
        // which takes m.
        return d->receiveOutputReport(data, length) ? 0 : ENODEV;
    }

    // Called by the device with its lock held.
    void inputReport(const uint8_t* data, size_t length) override
    {
        std::lock_guard<std::mutex> g(m);
        if (!isOpen) return;
        // Copied because the delivery runs later, after the device's call has returned.
        std::vector<uint8_t> bytes(data, data + length);
        if (!loop)
        {
            // Keeps the oldest 64 reports; the 65th and later ones are dropped until a loop is
            // scheduled.
            if (early.size() < maxEarlyReports) early.push_back(std::move(bytes));
            return;
        }
        post(std::move(bytes));
    }

    void plugChanged(bool) override {}

    // Shared by the destructor and HidVirtual::detach(). Whoever switches listening from true to
    // false removes the listener, so this and close() do not both do it.
    void detachFromDevice()
    {
        VirtualQ480Hid* d;
        bool wasListening;
        {
            std::lock_guard<std::mutex> g(m);
            d = dev;
            dev = nullptr;
            wasListening = listening;
            listening = false;
        }
        if (wasListening && d != nullptr) d->removeListener(this);
    }

    VirtualQ480Hid* device() const
    {
        std::lock_guard<std::mutex> g(m);
        return dev;
    }

private:
    // With m held.
    void post(std::vector<uint8_t> bytes)
    {
        // The weak pointer keeps a queued report from prolonging the handle's life; self then
        // holds the handle for the length of the callback.
        loop->post([w = weak_from_this(), bytes = std::move(bytes)] {
            if (auto self = w.lock()) self->deliver(bytes);
        });
    }

    void deliver(const std::vector<uint8_t>& bytes)
    {
        InputReportCallback cb;
        {
            std::lock_guard<std::mutex> g(m);
            if (!isOpen || !callback) return;
            // Copied so that it runs without m and may itself call close() or setOutputReport() on
            // this handle.
            cb = callback;
        }
        cb(true, *this, bytes.data(), bytes.size());
    }

    mutable std::mutex m;
    VirtualQ480Hid* dev;
    bool isOpen = false;
    // Kept apart from isOpen: after a detach the handle is still open but no longer registered, so
    // close() succeeds without touching the device.
    bool listening = false;
    std::shared_ptr<VirtualRunLoop> loop;
    InputReportCallback callback;
    // Reports received while open but not yet scheduled; bounded like a
    // kernel report buffer.
    static constexpr size_t maxEarlyReports = 64;
    std::vector<std::vector<uint8_t>> early;
};

// A manager's state, held apart from the manager so that the bus and queued deliveries can refer
// to it weakly. The announced map keeps the handle given out on arrival, so that the removal
// callback receives the same one.
struct ManagerCore : std::enable_shared_from_this<ManagerCore>
{
    std::mutex m;
    bool alive = true;
    bool matchAll = true;
    HidMatching rule;
    HidManager::DeviceCallback arrived, removed;
    std::shared_ptr<VirtualRunLoop> loop;
    std::map<VirtualQ480Hid*, std::shared_ptr<VirtualDevice>> announced;

    bool matches() const
    {
        // A rule field of 0 or less matches anything: with only vendorId set and the other three
        // 0, just the vendor is compared.
        return matchAll
               || ((rule.vendorId <= 0 || rule.vendorId == VirtualQ480Hid::vendorId)
                   && (rule.productId <= 0 || rule.productId == VirtualQ480Hid::productId)
                   && (rule.usagePage <= 0 || rule.usagePage == VirtualQ480Hid::usagePage)
                   && (rule.usage <= 0 || rule.usage == VirtualQ480Hid::usage));
    }

    void postArrival(VirtualQ480Hid* dev);
    void postRemoval(VirtualQ480Hid* dev);
};

struct Bus;
Bus& bus();

struct Bus
{
    struct Watcher : VirtualQ480Hid::Listener
    {
        VirtualQ480Hid* dev = nullptr;
        void inputReport(const uint8_t*, size_t) override {}
        void plugChanged(bool plugged) override;
    };

    struct Attached
    {
        VirtualQ480Hid* dev;
        // The last known plug state, kept here so that start() and detach() need not call into the
        // device while holding the bus lock.
        bool plugged;
        std::unique_ptr<Watcher> watcher;
    };

    std::mutex m;
    std::vector<Attached> devices;
    std::vector<std::weak_ptr<ManagerCore>> managers;
    // Weak, so the bus does not keep handles alive; detach() searches these for the ones bound to
    // its device.
    std::vector<std::weak_ptr<VirtualDevice>> handles;

    // Needs m held. Drops expired managers and collects strong references in one pass, so callers
    // can release m and still post to cores that stay alive.
    std::vector<std::shared_ptr<ManagerCore>> liveManagersLocked()
    {
        std::vector<std::shared_ptr<ManagerCore>> live;
        managers.erase(std::remove_if(managers.begin(), managers.end(),
                                      [&](const std::weak_ptr<ManagerCore>& w) {
                                          auto s = w.lock();
                                          if (s) live.push_back(s);
                                          return !s;
                                      }),
                       managers.end());
        return live;
    }
};

Bus& bus()
{
    static Bus b;
    return b;
}

void Bus::Watcher::plugChanged(bool plugged)
{
    auto& b = bus();
    std::vector<std::shared_ptr<ManagerCore>> live;
    {
        std::lock_guard<std::mutex> g(b.m);
        for (auto& a : b.devices)
            if (a.dev == dev) a.plugged = plugged;
        live = b.liveManagersLocked();
    }
    // The bus lock is released by now; a core's own lock is not taken while the bus lock is held.
    for (auto& core : live)
        plugged ? core->postArrival(dev) : core->postRemoval(dev);
}

void ManagerCore::postArrival(VirtualQ480Hid* dev)
{
    std::lock_guard<std::mutex> g(m);
    if (!alive || !loop || !matches()) return;
    loop->post([w = weak_from_this(), dev] {
        auto self = w.lock();
        if (!self) return;
        std::shared_ptr<VirtualDevice> device;
        HidManager::DeviceCallback cb;
        {
            std::lock_guard<std::mutex> g2(self->m);
            // Checked when the delivery runs, not when it is posted. A second start() posts
            // arrivals again for devices already announced, and those end here.
            if (!self->alive || self->announced.count(dev) != 0) return;
            device = std::make_shared<VirtualDevice>(*dev);
            self->announced[dev] = device;
            cb = self->arrived;
        }
        {
            auto& b = bus();
            std::lock_guard<std::mutex> g3(b.m);
            // Registered before the callback runs, so that detach() can find the handle if the
            // callback opens it.
            b.handles.push_back(device);
        }
        if (cb) cb(device);
    });
}

void ManagerCore::postRemoval(VirtualQ480Hid* dev)
{
    std::lock_guard<std::mutex> g(m);
    // The matching rule is not asked: it may have changed since the arrival, and the announced map
    // decides whether there is anything to remove.
    if (!alive || !loop) return;
    loop->post([w = weak_from_this(), dev] {
        auto self = w.lock();
        if (!self) return;
        std::shared_ptr<VirtualDevice> device;
        HidManager::DeviceCallback cb;
        {
            std::lock_guard<std::mutex> g2(self->m);
            // dev serves only as a map key here and is not dereferenced, since the device may be
            // gone when this runs.
            auto it = self->announced.find(dev);
            if (!self->alive || it == self->announced.end()) return;
            device = it->second;
            self->announced.erase(it);
            cb = self->removed;
        }
        if (cb) cb(device);
    });
}

class VirtualManager : public HidManager
{
public:
    VirtualManager() : core(std::make_shared<ManagerCore>()) {}

    ~VirtualManager() override
    {
        std::lock_guard<std::mutex> g(core->m);
        // Deliveries that are still queued, or that already hold the core, see this and return
        // without a callback.
        core->alive = false;
        core->arrived = nullptr;
        core->removed = nullptr;
        core->announced.clear();
    }

    void setMatching(const HidMatching* r) override
    {
        std::lock_guard<std::mutex> g(core->m);
        // Applies to arrivals posted from now on; devices already announced stay announced.
        core->matchAll = r == nullptr || r->empty();
        if (r != nullptr) core->rule = *r;
    }

    void setCallbacks(DeviceCallback a, DeviceCallback r) override
    {
        std::lock_guard<std::mutex> g(core->m);
        core->arrived = std::move(a);
        core->removed = std::move(r);
    }

    bool start(std::shared_ptr<HidRunLoop> l) override
    {
        auto vl = asVirtual(l);
        if (!vl) return false;
        {
            std::lock_guard<std::mutex> g(core->m);
            // Must be set before the core joins the bus, because postArrival() ignores a manager
            // without a loop.
            core->loop = vl;
        }
        std::vector<VirtualQ480Hid*> present;
        {
            auto& b = bus();
            std::lock_guard<std::mutex> g(b.m);
            // Joining and listing happen under one lock, so a device attached at the same time is
            // either in this list or its attach() sees this manager.
            b.managers.push_back(core);
            for (auto& a : b.devices)
                if (a.plugged) present.push_back(a.dev);
        }
        for (auto* d : present)
            core->postArrival(d);
        return true;
    }

private:
    std::shared_ptr<ManagerCore> core;
};

thread_local std::shared_ptr<VirtualRunLoop> threadLoop;
}

std::shared_ptr<HidRunLoop> HidRunLoop::current()
{
    // Made on a thread's first call; each thread gets its own loop, and handles or managers may
    // keep it alive after the thread ends.
    if (!threadLoop) threadLoop = std::make_shared<VirtualRunLoop>();
    return threadLoop;
}

std::shared_ptr<HidRunLoop> HidRunLoop::messageThread()
{
    static const auto loop = std::make_shared<VirtualMessageLoop>();
    return loop;
}

std::unique_ptr<HidManager> HidManager::create()
{
    return std::make_unique<VirtualManager>();
}

void HidVirtual::attach(VirtualQ480Hid& device)
{
    auto watcher = std::make_unique<Bus::Watcher>();
    watcher->dev = &device;
    device.addListener(watcher.get());
    // Asked before the bus lock is taken, as the lock order requires.
    const bool plugged = device.isPlugged();
    std::vector<std::shared_ptr<ManagerCore>> live;
    {
        auto& b = bus();
        std::lock_guard<std::mutex> g(b.m);
        b.devices.push_back({ &device, plugged, std::move(watcher) });
        live = b.liveManagersLocked();
    }
    if (plugged)
        for (auto& core : live) core->postArrival(&device);
}

void HidVirtual::detach(VirtualQ480Hid& device)
{
    std::unique_ptr<Bus::Watcher> watcher;
    std::vector<std::shared_ptr<VirtualDevice>> handles;
    std::vector<std::shared_ptr<ManagerCore>> live;
    bool wasPlugged = false;
    {
        auto& b = bus();
        std::lock_guard<std::mutex> g(b.m);
        auto it = std::find_if(b.devices.begin(), b.devices.end(), [&](const Bus::Attached& a) { return a.dev == &device; });
        if (it == b.devices.end()) return;
        // Moved out so that it survives the erase and can be unregistered once the bus lock is
        // released.
        watcher = std::move(it->watcher);
        wasPlugged = it->plugged;
        b.devices.erase(it);
        for (auto& w : b.handles)
            if (auto h = w.lock()) handles.push_back(h);
        b.handles.erase(std::remove_if(b.handles.begin(), b.handles.end(),
                                       [](const std::weak_ptr<VirtualDevice>& w) { return w.expired(); }),
                        b.handles.end());
        live = b.liveManagersLocked();
    }
    device.removeListener(watcher.get());
    // Handles of other devices are passed over. Ours are cut off before the removal is posted, so
    // the removed callback gets a handle that no longer has a device.
    for (auto& h : handles)
        if (h->device() == &device) h->detachFromDevice();
    if (wasPlugged)
        for (auto& core : live) core->postRemoval(&device);
}

} // namespace q480::platform
