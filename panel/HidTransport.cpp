// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidTransport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

using namespace q480::platform;

// Keeps a linked list of opened HID devices, each with a queue of input reports. rawhid_open
// starts a manager whose attach callbacks fill the list. Input callbacks append copies to an
// entry's queue and stop the run loop, which wakes rawhid_receive to take the oldest one. Closing
// or removing a device clears isOpen, and a waiting receive then ends with -1. Each new open frees
// the entries handed out before it.
hid_entry* first_hid = nullptr;
hid_entry* last_hid = nullptr;
std::unique_ptr<HidManager> g_hid_manager;

namespace
{
// Guards the list, the queues, hidDevice and g_hid_manager. The reader thread
// is their only user but for rawhid_close_first from the owner's thread.
// Platform callbacks take it; it is never held while the run loop runs.
std::mutex transportLock;

// Bumped by every rawhid_open: callbacks of an earlier manager are ignored.
uint64_t managerGeneration = 0;

void freeQueue(hid_entry* e)
{
    for (queued_report* r = e->firstReport; r != nullptr;)
    {
        queued_report* next = r->next;
        delete r;
        r = next;
    }
    e->firstReport = e->lastReport = nullptr;
}

// Caller holds transportLock.
void closeEntryLocked(hid_entry* e)
{
    // An entry whose device was removed has isOpen 0 but still holds hidDevice; it is passed over
    // here, and the next rawhid_open closes that device.
    if (e->isOpen.load() != 0 && e->hidDevice)
    {
        e->hidDevice->close(); // unschedules and wakes the reader's loop
        e->hidDevice.reset();
        g_hid_manager.reset();
    }
    e->isOpen.store(0);
}

// Unlinks the oldest report and copies it out; the caller holds transportLock. On an empty queue
// it returns false and leaves buffer and result untouched.
bool takeReportLocked(hid_entry* e, void* buffer, int& result)
{
    queued_report* r = e->firstReport;
    if (r == nullptr)
        return false;
    const uint32_t n = std::min<uint32_t>(r->length, hidReportBufferSize);
    std::memcpy(buffer, r->data, n);
    e->firstReport = r->next;
    // onInputReport looks at lastReport to tell an empty queue from a filled one. Left set, it
    // would point at the report deleted below, and the next arrival would be linked to freed
    // memory.
    if (e->firstReport == nullptr)
        e->lastReport = nullptr;
    delete r;
    result = int(n);
    return true;
}

hid_entry* findEntryLocked(const HidDevice* device)
{
    for (hid_entry* e = first_hid; e != nullptr; e = e->next)
        if (e->hidDevice.get() == device)
            return e;
    return nullptr;
}

void onInputReport(hid_entry* entry, const std::shared_ptr<HidRunLoop>& loop, bool ok, HidDevice& sender,
                   const uint8_t* data, size_t length)
{
    if (!ok || length == 0 || data == nullptr)
        return;
    {
        std::lock_guard<std::mutex> g(transportLock);
        // Closing an entry clears its hidDevice, so a report that was waiting for the lock
        // meanwhile is dropped instead of queued on a closed entry.
        if (entry->hidDevice.get() != &sender)
            return;
        auto* r = new (std::nothrow) queued_report;
        if (r == nullptr)
            return;
        r->length = uint32_t(std::min<size_t>(length, hidReportBufferSize));
        std::memcpy(r->data, data, r->length);
        if (entry->lastReport == nullptr)
            entry->firstReport = r;
        else
            entry->lastReport->next = r;
        entry->lastReport = r;
    }
    // Stopped after the lock is released, because the woken rawhid_receive takes the same lock to
    // fetch the report.
    loop->stop();
}

void onAttach(uint64_t generation, const std::shared_ptr<HidRunLoop>& loop, const std::shared_ptr<HidDevice>& device)
{
    std::lock_guard<std::mutex> g(transportLock);
    // The generation is compared first, so a late callback of an earlier manager does not even
    // open the device.
    if (generation != managerGeneration || device->open() != 0)
        return;
    auto* e = new (std::nothrow) hid_entry;
    if (e == nullptr)
    {
        device->close();
        return;
    }
    // The handler holds a plain pointer to the entry, so the device has to be closed before the
    // entry is deleted; rawhid_open keeps that order.
    device->scheduleInputReports(loop, [e, loop](bool ok, HidDevice& sender, const uint8_t* data, size_t length) {
        onInputReport(e, loop, ok, sender, data, length);
    });
    e->hidDevice = device;
    e->isOpen.store(1);
    // Appended at the tail, which keeps attach order; rawhid_close_first counts from the head.
    e->prev = last_hid;
    if (last_hid != nullptr)
        last_hid->next = e;
    else
        first_hid = e;
    last_hid = e;
}

void onRemoval(uint64_t generation, const std::shared_ptr<HidRunLoop>& loop, const std::shared_ptr<HidDevice>& device)
{
    {
        std::lock_guard<std::mutex> g(transportLock);
        if (generation != managerGeneration)
            return;
        // Only the flag changes. The device and the queued reports stay with the entry until the
        // next rawhid_open frees them.
        if (hid_entry* e = findEntryLocked(device.get()))
            e->isOpen.store(0);
    }
    loop->stop();
}
}

int rawhid_open(int vendorId, int productId, int usagePage, int usage)
{
    // Takes the old manager out under the lock but destroys it after the lock is released, since
    // platform callbacks take that lock too.
    std::unique_ptr<HidManager> oldManager;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> g(transportLock);
        oldManager = std::move(g_hid_manager);
        for (hid_entry* e = first_hid; e != nullptr;)
        {
            hid_entry* next = e->next;
            if (e->isOpen.load() != 0 && e->hidDevice)
                closeEntryLocked(e);
            // A removed entry keeps its device scheduled; stop its deliveries
            // before the entry they point at is freed.
            if (e->hidDevice)
            {
                e->hidDevice->close();
                e->hidDevice.reset();
            }
            freeQueue(e);
            delete e;
            e = next;
        }
        first_hid = last_hid = nullptr;
        // Raised under the same lock that empties the list, so a callback of the old manager that
        // gets the lock afterwards sees another number and adds nothing to the new list.
        generation = ++managerGeneration;
    }
    oldManager.reset();

    auto manager = HidManager::create();
    if (!manager)
        return 0;
    HidMatching rule;
    rule.vendorId = vendorId;
    rule.productId = productId;
    rule.usagePage = usagePage;
    rule.usage = usage;
    manager->setMatching(rule.empty() ? nullptr : &rule);

    auto loop = HidRunLoop::current();
    manager->setCallbacks([generation, loop](const std::shared_ptr<HidDevice>& d) { onAttach(generation, loop, d); },
                          [generation, loop](const std::shared_ptr<HidDevice>& d) { onRemoval(generation, loop, d); });
    if (!manager->start(loop))
        return 0;
    {
        std::lock_guard<std::mutex> g(transportLock);
        g_hid_manager = std::move(manager);
    }

    // Let the arrival notices of the devices already present run.
    while (loop->runPending() > 0)
    {
    }

    std::lock_guard<std::mutex> g(transportLock);
    int count = 0;
    for (hid_entry* e = first_hid; e != nullptr; e = e->next)
        ++count;
    return count;
}

int rawhid_receive(hid_entry* entry, void* buffer, int timeoutMs)
{
    // A closed entry gives -1 at once, even when reports are still queued.
    if (entry == nullptr || buffer == nullptr || entry->isOpen.load() == 0)
        return -1;
    int result = 0;
    {
        std::lock_guard<std::mutex> g(transportLock);
        if (takeReportLocked(entry, buffer, result))
            return result;
    }

    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so wake-ups that bring no report don't lengthen the wait: with
    // 100 ms asked and a wake after 30, the next run gets about 70. A negative timeout counts as
    // 0.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto loop = HidRunLoop::current();
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const auto outcome = loop->run(int(std::max<long long>(left, 0)));
        {
            std::lock_guard<std::mutex> g(transportLock);
            if (takeReportLocked(entry, buffer, result))
                return result;
        }
        // Tested after the queue, so a report that came in just before a removal still reaches the
        // waiting call, and the next call returns -1.
        if (entry->isOpen.load() == 0)
            return -1;
        if (outcome == HidRunLoop::Outcome::timedOut)
            return 0;
    }
}

void rawhid_close_device(hid_entry* entry)
{
    if (entry == nullptr)
        return;
    std::lock_guard<std::mutex> g(transportLock);
    closeEntryLocked(entry);
}

// Entries that are already closed use up the count as well. A count beyond the list's length stops
// at its end, and 0 or less closes nothing.
void rawhid_close_first(int count)
{
    std::lock_guard<std::mutex> g(transportLock);
    hid_entry* e = first_hid;
    for (int i = 0; i < count && e != nullptr; ++i, e = e->next)
        closeEntryLocked(e);
}
