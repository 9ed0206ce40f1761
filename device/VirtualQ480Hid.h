// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The virtual Q480, HID side: the device's hardware mixer as the host sees it
// through the vendor-defined HID control interface.
//
// The model knows nothing about how it is attached. Whatever presents it to a
// host (the in-process `virtual` HID backend, a umockdev hidraw node) hands it
// the host's output reports with receiveOutputReport() and registers a Listener
// to get the device's input reports and its plug state.
//
// Threads: every member may be called from any thread. Listener calls are made
// with the device's lock held, in report order, from the thread that caused the
// report (the test thread driving the knob, the thread that wrote a command);
// a listener must therefore never call back into the device.
#include "ExpectedFirmware.h"
#include "HidCommands.h"
#include "UsbIdentity.h"
#include "VolumeTable.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class VirtualQ480Hid
{
public:
    static constexpr int vendorId = q480::usb::vendorId;
    static constexpr int productId = q480::usb::runtimeProductId;
    static constexpr int usagePage = q480::hid::usagePage;
    static constexpr int usage = q480::hid::usage;
    static constexpr const char* productName = q480::usb::product;
    static constexpr const char* manufacturerName = q480::usb::manufacturer;

    // A vendor-defined collection with one 3-byte input and one 3-byte output
    // report and no report IDs.
    static const std::vector<uint8_t>& reportDescriptor();

    using Report = std::vector<uint8_t>;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void inputReport(const uint8_t* data, size_t length) = 0;
        virtual void plugChanged(bool plugged) = 0;
    };

    // Mixer state of the device, as the device holds it.
    struct State
    {
        int vol12 = 0x9C00, vol34 = 0x9C00, volHP = 0x9C00;
        int pad1 = 0, pad2 = 0, hpf1 = 0, hpf2 = 0;
        int output = 0; // 0 = 1/2, 1 = 3/4, 2 = headphones
        int mute12 = 0, mute34 = 0, muteHP = 0;
        int direct = 0, outputMonitor = 0, directMonoStereo = 0;
        int phantom48V = 0;
        int firmwareMajor = q480::firmware::expectedMajor, firmwareMinor = q480::firmware::expectedMinor;
    };

    enum class Button
    {
        pad1,
        pad2,
        hpf1,
        hpf2,
        direct,
        output,
        mute,
        outputMonitor,
        directMonoStereo
    };

    VirtualQ480Hid();

    void addListener(Listener* listener);
    void removeListener(Listener* listener); // no call to it is in progress or made after this returns

    // ---- host side ----
    // One output report from the host, without a report ID. Returns false when
    // the device is unplugged (the host's write fails).
    bool receiveOutputReport(const uint8_t* data, size_t length);
    // Host-side open is refused while this is set (fault injection).
    void setRefuseOpen(bool refuse);
    bool refusesOpen() const;

    // ---- the hardware, driven like a user at the front panel ----
    // Turns the knob by `detents` table steps (positive = louder) on the
    // selected output and reports the new volume word.
    void turnKnob(int detents);
    void pressButton(Button button);
    void setPhantom48V(bool on);
    // Meter levels 0..15; reported with the levels code.
    void feedLevels(int in1, int in2, int outL, int outR);
    // MIDI activity; 0 ends it.
    void midiActivity(uint8_t value);
    // A device status report with whatever data the firmware sends.
    void sendStatus(uint8_t high, uint8_t low);
    // Any bytes as one input report (bad-input tests).
    void sendRawReport(const Report& report);
    void setFirmwareVersion(int major, int minor);

    void unplug();
    void replug();
    bool isPlugged() const;

    // Listeners registered now (attachments and open host handles).
    size_t listenerCount() const;

    State state() const;
    // Every output report received from the host, oldest first.
    std::vector<Report> receivedReports() const;
    void clearReceivedReports();

    // The volume word of a knob step: the device's scale (VolumeTable.h).
    static int volumeWordOfStep(int step);
    static constexpr int volumeSteps = volumeStepCount;

private:
    void emitLocked(uint8_t code, uint8_t high, uint8_t low);
    void emitLocked(const uint8_t* data, size_t length);
    int* switchFieldLocked(int code);

    mutable std::mutex lock;
    State st;
    bool plugged = true;
    bool refuseOpen = false;
    std::vector<Listener*> listeners;
    std::vector<Report> received;
};
