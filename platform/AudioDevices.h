// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system's audio devices, their nominal sample rate and rate-change notices.
//
// A device has streams in one or both directions; one that has both answers
// for both. Backends: AudioDevices_linux*.cpp (kernel sound cards through
// libudev, sample rate through PipeWire; shipped) and AudioDevices_virtual.cpp
// (scripted, see AudioDevices_virtual.h).
//
// Threads: every call may be made from any thread, including from inside a
// property listener. Failures are a false result and leave things as they were.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace q480::platform
{

/** Identifies an audio device for the life of the process; 0 is no device. */
using AudioDeviceId = uint32_t;

struct AudioDeviceInfo
{
    AudioDeviceId id = 0;
    juce::String uid; ///< stable text identity of the device
    juce::String name;
    juce::String manufacturer;
    bool hasInput = false;  ///< has input (capture) streams
    bool hasOutput = false; ///< has output (playback) streams
};

/** The device properties a listener can be told about. The Linux backend
    reports only nominalSampleRate. */
enum class AudioProperty
{
    nominalSampleRate,
    volumeScalar,
    mute,
    playThru,
    dataSource
};

class AudioDevices
{
public:
    using PropertyListener = std::function<void(AudioDeviceId device, AudioProperty changed)>;

    virtual ~AudioDevices() = default;

    /** The audio devices present now. Failure to reach the system gives an empty list. */
    virtual std::vector<AudioDeviceInfo> listDevices() = 0;

    /** Reads the device's nominal sample rate in Hz. */
    virtual bool getNominalSampleRate(AudioDeviceId device, double& hz) = 0;

    /** Asks for a nominal sample rate in Hz; true when the system accepted it. */
    virtual bool setNominalSampleRate(AudioDeviceId device, double hz) = 0;

    /** Sets the device's physical format to 2 channels of packed signed 16-bit
        linear PCM at 32000 Hz. */
    virtual bool setPhysicalFormat32k(AudioDeviceId device) = 0;

    /** Registers a listener for the device's property changes. Listeners run on
        the backend's notification thread, never on the caller's; one owner has
        at most one listener per device (registering again replaces it).
        Returns false when the device cannot be watched. */
    virtual bool addPropertyListener(AudioDeviceId device, const void* owner, PropertyListener listener) = 0;

    /** Removes every listener of the owner. When this returns, none of them runs
        or will run (safe to destroy the owner), unless it is called from inside
        one of its own listeners. */
    virtual void removePropertyListeners(const void* owner) = 0;
};

/** The backend linked into this program. */
std::unique_ptr<AudioDevices> createAudioDevices();

} // namespace q480::platform
