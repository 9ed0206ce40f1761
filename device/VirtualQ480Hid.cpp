// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualQ480Hid.h"

#include <algorithm>

namespace hid = q480::hid;

// Models the device behind its HID reports: switches, volumes, firmware version and plug state.
// Host reports enter through receiveOutputReport(), which stores the value and echoes it; knob,
// buttons and meters act from the device's side. Both ways end in emitLocked(), which passes the
// report to the listeners. One mutex guards all of this and is held during the listener calls, so
// a listener must not call back into a method that takes it.
const std::vector<uint8_t>& VirtualQ480Hid::reportDescriptor()
{
    // Three fields of 8 bits make each report 3 bytes in both directions, and with no Report ID
    // item no ID byte precedes them.
    static const std::vector<uint8_t> descriptor {
        0x06, uint8_t(hid::usagePage), uint8_t(hid::usagePage >> 8), // Usage Page (vendor)
        0x0A, uint8_t(hid::usage), uint8_t(hid::usage >> 8),         // Usage
        0xA1, 0x01,                                                  // Collection (Application)
        0x15, 0x00,                                                  //   Logical Minimum (0)
        0x26, 0xFF, 0x00,                                            //   Logical Maximum (255)
        0x75, 0x08,                                                  //   Report Size (8)
        0x95, 0x03,                                                  //   Report Count (3)
        0x09, 0x01,                                                  //   Usage (1)
        0x81, 0x02,                                                  //   Input (Data, Var, Abs)
        0x09, 0x02,                                                  //   Usage (2)
        0x91, 0x02,                                                  //   Output (Data, Var, Abs)
        0xC0                                                         // End Collection
    };
    return descriptor;
}

int VirtualQ480Hid::volumeWordOfStep(int step)
{
    // Steps below the scale give word 0 without asking the table.
    if (step < 0)
        return 0;
    return volumeStepToWord(step);
}

VirtualQ480Hid::VirtualQ480Hid() = default;

void VirtualQ480Hid::addListener(Listener* listener)
{
    std::lock_guard<std::mutex> g(lock);
    // Only the pointer is kept: a listener must be removed before it is destroyed.
    listeners.push_back(listener);
}

void VirtualQ480Hid::removeListener(Listener* listener)
{
    std::lock_guard<std::mutex> g(lock);
    // Drops every entry of a listener that was added twice; an unknown one changes nothing.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void VirtualQ480Hid::emitLocked(const uint8_t* data, size_t length)
{
    // While unplugged, the knob and buttons still change the state, but no report goes out.
    if (!plugged)
        return;
    for (auto* l : listeners)
        l->inputReport(data, length);
}

void VirtualQ480Hid::emitLocked(uint8_t code, uint8_t high, uint8_t low)
{
    const uint8_t r[3] = { code, high, low };
    emitLocked(r, sizeof r);
}

int* VirtualQ480Hid::switchFieldLocked(int code)
{
    // Maps a report code to its field, or to nullptr if the code is no switch. The pointer may be
    // used only while the caller holds the lock.
    switch (code)
    {
        case hid::pad1: return &st.pad1;
        case hid::pad2: return &st.pad2;
        case hid::hpf1: return &st.hpf1;
        case hid::hpf2: return &st.hpf2;
        case hid::output: return &st.output;
        case hid::mute12: return &st.mute12;
        case hid::mute34: return &st.mute34;
        case hid::muteHP: return &st.muteHP;
        case hid::direct: return &st.direct;
        case hid::outputMonitor: return &st.outputMonitor;
        case hid::phantom48V: return &st.phantom48V;
        case hid::directMonoStereo: return &st.directMonoStereo;
        default: return nullptr;
    }
}

bool VirtualQ480Hid::receiveOutputReport(const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> g(lock);
    // A report to an unplugged device fails and is not recorded.
    if (!plugged)
        return false;
    // Recorded before the length check, so receivedReports() shows malformed reports too.
    received.emplace_back(data, data + length);
    if (length != hid::reportBytes)
        return true; // the firmware ignores malformed reports

    const uint8_t code = data[0];
    switch (code)
    {
        case hid::firmwareVersion:
            emitLocked(hid::firmwareVersion, uint8_t(st.firmwareMajor), uint8_t(st.firmwareMinor));
            break;
        case hid::volume12:
        case hid::volume34:
        case hid::volumeHP:
        {
            int& vol = code == hid::volume12 ? st.vol12 : code == hid::volume34 ? st.vol34
                                                                                : st.volHP;
            // The high byte comes first: 01 2C gives 300. The word is stored even if it is not on
            // the volume scale; turnKnob() copes with that.
            vol = (data[1] << 8) | data[2];
            emitLocked(code, data[1], data[2]);
            break;
        }
        default:
            // The switches; +48 V is a hardware switch the host cannot set.
            if (code != hid::phantom48V)
                if (int* field = switchFieldLocked(code))
                {
                    *field = data[2];
                    // The echo confirms the new value to the host. The high byte received is
                    // ignored and goes back as 0; an unknown code gets no answer.
                    emitLocked(code, 0, data[2]);
                }
            break;
    }
    return true;
}

void VirtualQ480Hid::setRefuseOpen(bool refuse)
{
    std::lock_guard<std::mutex> g(lock);
    refuseOpen = refuse;
}

bool VirtualQ480Hid::refusesOpen() const
{
    std::lock_guard<std::mutex> g(lock);
    return refuseOpen;
}

void VirtualQ480Hid::turnKnob(int detents)
{
    std::lock_guard<std::mutex> g(lock);
    // The knob turns the volume of the selected output: 0 is 1/2, 1 is 3/4, 2 is the headphones.
    const int code = st.output == 1 ? hid::volume34 : st.output == 2 ? hid::volumeHP
                                                                     : hid::volume12;
    int& vol = code == hid::volume12 ? st.vol12 : code == hid::volume34 ? st.vol34
                                                                        : st.volHP;
    // A word off the scale turns from step 200.
    int step = volumeTableStep(vol);
    if (step < 0)
        step = 200;
    // Positive detents lower the step number: from step 10, three detents lead to 7. At either end
    // the step stays put, but the report is still sent.
    step = std::clamp(step - detents, 0, volumeSteps - 1);
    vol = volumeWordOfStep(step);
    emitLocked(uint8_t(code), uint8_t(vol >> 8), uint8_t(vol & 0xFF));
}

void VirtualQ480Hid::pressButton(Button button)
{
    std::lock_guard<std::mutex> g(lock);
    int code = 0;
    switch (button)
    {
        case Button::pad1: code = hid::pad1; break;
        case Button::pad2: code = hid::pad2; break;
        case Button::hpf1: code = hid::hpf1; break;
        case Button::hpf2: code = hid::hpf2; break;
        case Button::output: code = hid::output; break;
        case Button::mute:
            // The mute button follows the output selection, as the knob does.
            code = st.output == 1 ? hid::mute34 : st.output == 2 ? hid::muteHP
                                                                 : hid::mute12;
            break;
        case Button::direct: code = hid::direct; break;
        case Button::outputMonitor: code = hid::outputMonitor; break;
        case Button::directMonoStereo: code = hid::directMonoStereo; break;
    }
    // The pointer is not checked, so each button's code must have an entry in switchFieldLocked();
    // a new Button needs both.
    int& field = *switchFieldLocked(code);
    // The output selection cycles 0, 1, 2, 0. The others toggle, and any non-zero value the host
    // stored becomes 0.
    field = code == hid::output ? (field + 1) % 3 : (field != 0 ? 0 : 1);
    emitLocked(uint8_t(code), 0, uint8_t(field));
}

void VirtualQ480Hid::setPhantom48V(bool on)
{
    std::lock_guard<std::mutex> g(lock);
    st.phantom48V = on ? 1 : 0;
    emitLocked(hid::phantom48V, 0, uint8_t(st.phantom48V));
}

void VirtualQ480Hid::feedLevels(int in1, int in2, int outL, int outR)
{
    // Each level is limited to 0..15 to fit half a byte: inputs 3 and 12 make 3C, and 20 counts as
    // 15.
    auto nibble = [](int v) { return uint8_t(std::clamp(v, 0, 15)); };
    std::lock_guard<std::mutex> g(lock);
    emitLocked(hid::levels, uint8_t(nibble(in1) << 4 | nibble(in2)), uint8_t(nibble(outL) << 4 | nibble(outR)));
}

void VirtualQ480Hid::midiActivity(uint8_t value)
{
    std::lock_guard<std::mutex> g(lock);
    emitLocked(hid::midiActivity, 0, value);
}

void VirtualQ480Hid::sendStatus(uint8_t high, uint8_t low)
{
    std::lock_guard<std::mutex> g(lock);
    emitLocked(hid::deviceStatus, high, low);
}

void VirtualQ480Hid::sendRawReport(const Report& report)
{
    std::lock_guard<std::mutex> g(lock);
    // Sent as it is, whatever its content; the stored state does not change.
    emitLocked(report.data(), report.size());
}

void VirtualQ480Hid::setFirmwareVersion(int major, int minor)
{
    std::lock_guard<std::mutex> g(lock);
    // No report is sent: the host learns the version when it asks for it.
    st.firmwareMajor = major;
    st.firmwareMinor = minor;
}

void VirtualQ480Hid::unplug()
{
    std::lock_guard<std::mutex> g(lock);
    // Listeners hear only real changes, so a repeated call is silent. The settings in st are left
    // alone and are still there after replug().
    if (!plugged)
        return;
    plugged = false;
    for (auto* l : listeners)
        l->plugChanged(false);
}

void VirtualQ480Hid::replug()
{
    std::lock_guard<std::mutex> g(lock);
    if (plugged)
        return;
    plugged = true;
    for (auto* l : listeners)
        l->plugChanged(true);
}

bool VirtualQ480Hid::isPlugged() const
{
    std::lock_guard<std::mutex> g(lock);
    return plugged;
}

size_t VirtualQ480Hid::listenerCount() const
{
    std::lock_guard<std::mutex> g(lock);
    return listeners.size();
}

VirtualQ480Hid::State VirtualQ480Hid::state() const
{
    std::lock_guard<std::mutex> g(lock);
    return st;
}

std::vector<VirtualQ480Hid::Report> VirtualQ480Hid::receivedReports() const
{
    std::lock_guard<std::mutex> g(lock);
    // A copy, so the caller can go through it while further reports arrive.
    return received;
}

void VirtualQ480Hid::clearReceivedReports()
{
    std::lock_guard<std::mutex> g(lock);
    received.clear();
}
