// SPDX-License-Identifier: GPL-3.0-or-later
#include "MyHIDThread.h"

#include "HidTransport.h"
#include "MainComponent.h" // the owner's timer ids
#include "ReportDecoder.h"

#include <cstring>

// Opens the interface and blocks for one report at a time. decodeReport stores each full report
// into the shared mixer record, and the owner then gets a refresh or a timer start. The loop ends
// on an exit request, a receive error or a closed entry, and the thread is not restarted from
// here.
MyHIDThread::MyHIDThread(HidReaderOwner* o, VELTRIX_MIXER* m)
    : juce::Thread("QX48"), mixer(m), owner(o)
{
}

MyHIDThread::~MyHIDThread()
{
    // Set before the close, so that a receive woken by it finds the exit request at the loop's
    // next check.
    signalThreadShouldExit();
    rawhid_close_first(2);
    stopThread(3000);
}

void MyHIDThread::run()
{
    if (threadShouldExit())
        return;
    std::memset(reportBuffer, 0, sizeof reportBuffer);

    if (rawhid_open(vendorId, productId, -1, -1) <= 0 && rawhid_open(-1, -1, usagePage, usage) <= 0)
        return;

    // The exit request is also checked here: the owner's close can come before
    // the devices above were opened, and would otherwise not end the loop.
    while (!threadShouldExit())
    {
        hid_entry* entry = first_hid;
        if (entry == nullptr || entry->isOpen.load() == 0)
            break;
        const int n = rawhid_receive(entry, reportBuffer, receiveTimeoutMs);
        if (n < 0)
            break;
        // A wait that brought nothing, or a report of another length, goes back to the exit check
        // undecoded.
        if (n != q480::hid::reportBytes)
            continue;

        const ReportEffect effect = decodeReport(reportBuffer, size_t(n), *mixer);
        if (owner != nullptr && mixer->refreshCount.load() != 0)
            owner->refreshOwed();
        switch (effect)
        {
            case ReportEffect::outputReported:
                if (owner != nullptr && owner->getFlashSuppressCount() <= 0)
                {
                    // The count is set before the timer starts, so the first tick already finds
                    // it.
                    owner->setOutputFlashCount(outputFlashes);
                    owner->startOwnerTimer(outputFlashTimer, outputFlashPeriodMs);
                }
                break;
            case ReportEffect::midiEnded:
                if (owner != nullptr)
                    owner->startOwnerTimer(midiOffTimer, midiOffDelayMs);
                break;
            case ReportEffect::none:
                break;
        }
    }

    // The destructor's close may have run before the open above; this second one closes what was
    // opened since.
    if (threadShouldExit())
        rawhid_close_first(2);
}
