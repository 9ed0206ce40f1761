// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mixer record shared by the HID reader thread and the message thread.
//
// The reader stores what the device reports while the message thread reads and
// writes the same fields in its timers and control handlers, with no lock. Each
// field is a whole signed 32-bit value held in its own relaxed atomic, so every
// read and write is whole and the sharing is race-free. Fields are independent:
// nothing here orders one field's write against another's.
//
// MixerField reads and writes like a plain int32_t, so the record is used as
// the plain record it models. Copying a record (shownMixer = mixer) copies
// field by field.
#include <atomic>
#include <cstdint>

class MixerField
{
public:
    constexpr MixerField(int32_t initial = 0) noexcept : value(initial) {}
    MixerField(const MixerField& other) noexcept : value(other.load()) {}
    MixerField& operator=(const MixerField& other) noexcept
    {
        store(other.load());
        return *this;
    }
    MixerField& operator=(int32_t v) noexcept
    {
        store(v);
        return *this;
    }
    operator int32_t() const noexcept { return load(); }

    int32_t load() const noexcept { return value.load(std::memory_order_relaxed); }
    void store(int32_t v) noexcept { value.store(v, std::memory_order_relaxed); }

private:
    std::atomic<int32_t> value;
};
static_assert(sizeof(MixerField) == sizeof(int32_t), "a mixer field is one 32-bit value");

struct VELTRIX_MIXER
{
    MixerField firmwareMajor; // 0 = no version received yet
    MixerField firmwareMinor;
    MixerField vol12; // volume words (see VOLUME_LOOKUP_TABLE)
    MixerField vol34;
    MixerField volHP;
    MixerField levelOutL; // meter levels, 0..15 as reported
    MixerField levelOutR;
    MixerField levelIn1;
    MixerField levelIn2;
    MixerField direct;
    MixerField pad1;
    MixerField pad2;
    MixerField hpf1;
    MixerField hpf2;
    MixerField output; // 0 = outputs 1/2, 1 = outputs 3/4, 2 = headphones
    MixerField mute12;
    MixerField mute34;
    MixerField muteHP;
    MixerField midiActivity;
    MixerField outputMonitor;
    MixerField phantom48V;
    MixerField directMonoStereo; // 0 = stereo, otherwise mono
    MixerField refreshCount;     // panel refreshes still owed
    MixerField sampleRate;       // Hz
};
