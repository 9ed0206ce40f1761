// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HID reader thread: waits for the device's reports on its own handle
// (HID transport) and stores them into the owner's live mixer record.
#include "HidCommands.h"
#include "UsbIdentity.h"
#include "VeltrixMixer.h"

#include <juce_core/juce_core.h>

// What the reader needs from its owner (the MainComponent). Called from the
// reader thread.
class HidReaderOwner
{
public:
    virtual ~HidReaderOwner() = default;
    // Read without a lock: ticks during which output reports do not flash.
    virtual int getFlashSuppressCount() const = 0;
    virtual void setOutputFlashCount(int count) = 0;
    // The owner's MultiTimer::startTimer, which any thread may call.
    virtual void startOwnerTimer(int timerId, int intervalMs) = 0;
    // A report left refreshes owed in the record (its refreshCount).
    virtual void refreshOwed() {}
};

class MyHIDThread : public juce::Thread
{
public:
    static constexpr int vendorId = q480::usb::vendorId;
    static constexpr int productId = q480::usb::runtimeProductId;
    static constexpr int usagePage = q480::hid::usagePage;
    static constexpr int usage = q480::hid::usage;
    // A report, the device's removal and the owner's close each end a waiting
    // receive at once (the transport stops the reader's run loop), so the wait
    // needs no short deadline: one of 20 ms woke the thread 50 times a second
    // for nothing. This one is a backstop well inside the owner's 3000 ms.
    static constexpr int receiveTimeoutMs = 1000;
    // The owner's midiOffTimer and outputFlashTimer (MainComponent.h).
    static constexpr int midiOffDelayMs = 10;
    static constexpr int outputFlashPeriodMs = 100, outputFlashes = 2;

    // Borrows both; they must outlive the thread object.
    MyHIDThread(HidReaderOwner* owner, VELTRIX_MIXER* mixer);
    // Asks the thread to exit, closes the first two transport entries (which
    // wakes a waiting receive) and waits up to 3000 ms for it to end.
    ~MyHIDThread() override;

    void run() override;

private:
    VELTRIX_MIXER* mixer;
    HidReaderOwner* owner;
    uint8_t reportBuffer[64 + 1] {};

    JUCE_DECLARE_NON_COPYABLE(MyHIDThread)
};
