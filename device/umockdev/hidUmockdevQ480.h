// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Presents a VirtualQ480Hid at the kernel boundary through umockdev: the USB
// device, its HID interface, the `hid` device (HID_ID, HID_NAME,
// report_descriptor) and a hidraw node whose read() and write() reach the
// model, so that real libudev and hidraw code run unchanged against it.
//
// Behaves like the kernel's hidraw: every open descriptor gets every input
// report (up to 64 queued, oldest dropped), one report per read(), EAGAIN
// when none is queued; a write's first byte is the report number, stripped
// when it is 0 (the descriptor has no numbered reports); after unplug reads
// and writes fail with ENODEV. poll() works: the node is a PTY that holds one
// byte per queued report.
//
// The process must run under the umockdev preload. The read/write handlers run
// on the testbed's own thread.
//
// Plain node (setPlainNode, for benchmarks): the same device records, but the
// node is a bare PTY with no read or write emulation, so that poll(), read()
// and write() on it are single system calls, as on a kernel hidraw node;
// umockdev's emulation costs the reader a socket round trip to this process
// per read. A pump thread of this adapter writes each input report into the
// PTY once the one before it has been read, so that a read() returns one
// report as hidraw's does (a PTY keeps no boundaries), and reads the host's
// writes back as fixed-size output reports (report number first, as hidraw
// takes them). Unlike a kernel node, reports made while no one reads wait for
// the next reader, and openDescriptors() counts nothing. Unplugging hangs up
// the PTY: reads fail (EIO) and poll() reports POLLHUP.
#include "VirtualQ480Hid.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

class VirtualQ480HidUmockdev : private VirtualQ480Hid::Listener
{
public:
    // `index` numbers the hidraw node and the USB port (several devices).
    VirtualQ480HidUmockdev(UMockdevTestbed* testbed, VirtualQ480Hid& device, int index = 0);
    ~VirtualQ480HidUmockdev() override;

    // Puts the HID interface under an existing USB device (sysfs path, e.g. a
    // UsbBed port) instead of a USB device of its own; plug() and unplug()
    // then leave that device alone. Empty: the adapter makes its own.
    void setUsbParent(const std::string& usbDeviceSyspath);

    // The node made at the next plug(): a bare PTY (see above) or, by
    // default, umockdev's emulated node.
    void setPlainNode(bool plain);

    // Adds the device records and sends their "add" events. false on failure.
    bool plug();
    // Ends open descriptors' reads and writes with ENODEV, sends "remove" and
    // removes the records.
    void unplug();
    bool isPlugged() const;
    // Descriptors open on the node now.
    size_t openDescriptors() const;

    std::string hidrawNode() const { return "/dev/hidraw" + std::to_string(index); }
    std::string hidrawSyspath() const { return hidrawPath; }

private:
    void inputReport(const uint8_t* data, size_t length) override;
    void plugChanged(bool) override {}

    static int onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static int onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static void onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    void consumeTokens(size_t count);
    void closePty();
    bool makePty();
    void pumpPlainNode();
    void stopPump();

    UMockdevTestbed* testbed;
    VirtualQ480Hid& device;
    const int index;
    UMockdevIoctlBase* handler = nullptr;    // of the node as plugged now (guarded by m)
    std::vector<UMockdevIoctlBase*> retired; // of earlier plugs, still serving old descriptors
    std::string externalUsbParent;
    std::string usbPath, ifPath, hidPath, hidrawPath;
    // Emulated node: the master is written one token per queued report, the
    // slave read to drain the tokens of reports taken. Plain node: the master
    // carries the reports both ways, the slave is kept to see whether the
    // last input report has been read.
    int ptyMaster = -1;
    int ptySlave = -1;
    bool plainNode = false; // wanted at the next plug
    bool plainNow = false;  // the node plugged now (guarded by m)
    std::thread pump;       // plain node
    int pumpWake = -1;      // eventfd: a report to write, or stop

    mutable std::mutex m;
    bool plugged = false;
    std::map<UMockdevIoctlClient*, std::deque<VirtualQ480Hid::Report>> queues;
    size_t tokens = 0;
    std::deque<VirtualQ480Hid::Report> plainQueue; // plain node: not yet in the PTY
    bool pumpStop = false;
};
