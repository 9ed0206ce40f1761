// SPDX-License-Identifier: GPL-3.0-or-later
// The `linux` HidRunLoop as the hidraw devices and manager see it. A thread's
// own loop is a poll() loop over the registered descriptors plus an eventfd
// that wakes it for posted work, stop() and source changes; the message
// thread's loop hands its descriptors to JUCE's Linux event loop.
#pragma once

#include "platform/HidPlatform.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace q480::platform
{

using ReadyCallback = std::function<void(short revents)>;

// What devices and managers need of a loop: descriptors to watch and work to
// post, from any thread.
class LinuxLoopBase : public HidRunLoop
{
public:
    virtual uint64_t addSource(int fd, ReadyCallback cb) = 0;
    virtual void removeSource(uint64_t id) = 0;
    virtual void post(std::function<void()> fn) = 0;
};

// The loop as a LinuxLoopBase, or null for a loop of another backend.
std::shared_ptr<LinuxLoopBase> asLinux(const std::shared_ptr<HidRunLoop>& loop);

// Whether the loop is the message thread's (HidRunLoop::messageThread()).
bool isMessageThreadLoop(const LinuxLoopBase& loop);

} // namespace q480::platform
