// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the send benchmarks measure, whichever HID backend is under them: the
// first device the backend finds, opened, then sendCommand until the virtual
// Q480 holds the bytes. The device's record of what it received is cleared
// now and then, so that it does not grow with the run.
#include "DeviceProtocol.h"
#include "VirtualQ480Hid.h"

#include <benchmark/benchmark.h>

#include <memory>

// The manager (kept for the handle's life) and the first device it found.
struct FoundDevice
{
    std::unique_ptr<q480::platform::HidManager> manager = q480::platform::HidManager::create();
    std::shared_ptr<q480::platform::HidDevice> handle;

    // Starts the manager on this thread's run loop and takes what it
    // announces meanwhile.
    void find()
    {
        manager->setCallbacks([this](const std::shared_ptr<q480::platform::HidDevice>& d) { handle = d; }, nullptr);
        if (manager->start(q480::platform::HidRunLoop::current()))
            q480::platform::HidRunLoop::current()->runPending();
    }
};

// `skipReason` is reported when no device was found or it did not open.
inline void measureSendCommand(benchmark::State& state, VirtualQ480Hid& device, FoundDevice& found,
                               const char* skipReason)
{
    auto& handle = found.handle;
    if (!handle || handle->open() != 0)
    {
        state.SkipWithError(skipReason);
        return;
    }
    ghidInterface = handle;
    bool deviceOpenFlag = true;
    int n = 0;
    for (auto _ : state)
    {
        sendCommand(&deviceOpenFlag, 6, n & 1);
        if ((++n & 1023) == 0)
            device.clearReceivedReports();
    }
    ghidInterface.reset();
    handle->close();
}
