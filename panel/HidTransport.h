// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HID transport: opens the matching devices for reading and queues their
// input reports so that one thread (the HID reader) can wait on them with a
// timeout. Every operation runs on the reader thread, except
// rawhid_close_first(), which the reader's owner may call from any thread
// while the reader waits; a close wakes that wait at once.
#include "platform/HidPlatform.h"

#include <atomic>
#include <cstdint>
#include <memory>

constexpr int hidReportBufferSize = 64;

struct queued_report
{
    queued_report* next = nullptr;
    uint32_t length = 0; // 1..64
    uint8_t data[hidReportBufferSize] {};
};

struct hid_entry
{
    std::shared_ptr<q480::platform::HidDevice> hidDevice; // cleared when the entry is closed
    std::atomic<int32_t> isOpen { 0 };                    // 1 while open and present
    uint8_t inputBuffer[hidReportBufferSize] {};
    queued_report* firstReport = nullptr; // oldest
    queued_report* lastReport = nullptr;  // newest
    hid_entry* prev = nullptr;
    hid_entry* next = nullptr;
};

// The device list of the last rawhid_open, in attach order. Entries stay
// valid until the next rawhid_open.
extern hid_entry* first_hid;
extern hid_entry* last_hid;
// The manager of the last rawhid_open; released by the next one and by every close.
extern std::unique_ptr<q480::platform::HidManager> g_hid_manager;

// Opens every matching device; arguments take part only when greater than 0
// (-1 = any). Returns the number of devices in the list, 0 on failure.
int rawhid_open(int vendorId, int productId, int usagePage, int usage);
// Copies the oldest queued report (at most 64 bytes) into `buffer`; waits up
// to timeoutMs for one. Returns the byte count, 0 on timeout, -1 when the
// entry is missing, or is or becomes closed (removal, close).
int rawhid_receive(hid_entry* entry, void* buffer, int timeoutMs);
// Closes an open entry; does nothing for one that is not open.
void rawhid_close_device(hid_entry* entry);
// Closes the first `count` entries of the list when they are open (the
// reader's owner stopping it). Any thread.
void rawhid_close_first(int count);
