// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Script for the virtual audio system (tests only; product code never includes this).
// Devices are added and removed by the test; "another program" changes rates
// and properties; listeners hear about it on the virtual notification thread.

#include "platform/AudioDevices.h"

#include <functional>

namespace q480::platform
{

struct VirtualAudioDevice
{
    juce::String uid; ///< empty: one is made up
    juce::String name;
    juce::String manufacturer;
    bool hasInput = false;
    bool hasOutput = false;
    double rate = 48000.0;
};

struct VirtualAudio
{
    static AudioDeviceId add(VirtualAudioDevice device);
    static void remove(AudioDeviceId device);

    /** Another program sets the device's nominal rate: listeners are told if it changed. */
    static void changeRateFromOutside(AudioDeviceId device, double hz);

    /** Another program touches a property: listeners are told. */
    static void touchProperty(AudioDeviceId device, AudioProperty property);

    /** Rates that setNominalSampleRate accepts (default 32000 to 192000, the usual seven). */
    static void setAllowedRates(std::vector<double> rates);

    /** Makes rate reads and sets of the device fail (true) or work again. */
    static void setRateCallsFail(AudioDeviceId device, bool fail);

    /** Makes addPropertyListener fail for the device. */
    static void setListenerRegistrationFails(AudioDeviceId device, bool fail);

    /** The device's rate as the virtual system holds it (0 if no such device). */
    static double rateOf(AudioDeviceId device);

    /** How often setNominalSampleRate / setPhysicalFormat32k were called for the device. */
    static int rateSetCalls(AudioDeviceId device);

    /** Runs `what` once, in the caller's thread, at the next read of a nominal
        rate (before it is read): for what happens while a program is busy
        with the sample rate. Cleared by reset(). */
    static void whenRateIsNextRead(std::function<void()> what);

    /** Blocks until every notice raised so far has been delivered to its listeners. */
    static void flushNotifications();

    /** Removes every device and restores the defaults (between tests). */
    static void reset();
};

} // namespace q480::platform
