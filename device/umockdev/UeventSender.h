// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The test bed's uevent sender: delivers the uevents of a umockdev testbed to
// the emulated udev sockets of every process under the preload, as the kernel
// delivers its netlink messages, and never aborts the sending process.
//
// umockdev's own sender (0.17) connects to each socket, sends once and aborts
// the whole process when the send fails. Two failures are normal on a real
// machine and must not end a test:
//  - a receiver whose queue is full (a stopped process: the emulated socket is
//    a unix datagram socket holding net.unix.max_dgram_qlen = 10 messages,
//    where the kernel's netlink buffer holds a whole unplug and plug): here the
//    messages wait in a queue per receiver and a thread of the sender hands
//    them over, in order, as the receiver reads;
//  - a receiver that closed its socket (a udev monitor ending between the
//    connect and the send, or a process that has gone): here it is skipped,
//    as the kernel does not deliver to a closed socket.
// And umockdev's sender reaches a socket only through its name, which the
// preload makes from the monitor's descriptor number ("event17"): a monitor
// opened at the same number in another process (the loader started by the
// panel) unlinks the first one's name and binds its own, and the first never
// hears of a device again. Here the testbed's folder is watched once it has
// sent its first uevent, each socket is connected to as it is bound, and the
// connection is kept while the socket lives, whatever its name comes to mean.
//
// The sender replaces umockdev_testbed_uevent() for the whole process by
// symbol interposition: this library defines the function, and libumockdev's
// own calls (the "add" of umockdev_testbed_add_device() and
// umockdev_testbed_add_from_string()) go through its PLT, so they reach this
// definition too. The message is the one umockdev's sender writes: libudev's
// monitor header followed by ACTION, DEVPATH, SUBSYSTEM, SEQNUM and the lines
// of the device's uevent file, each NUL-terminated.
#include <chrono>
#include <cstddef>
#include <string>

namespace q480dev::uevents
{
// Queues `action` for the device at `syspath` (/sys/devices/...) of the
// testbed rooted at `root` to every receiver listening now. Does not block;
// thread-safe.
void send(const std::string& root, const std::string& syspath, const std::string& action);

// Messages queued for receivers that have not taken them yet.
size_t pending();

// Waits until no message is pending (all taken or their receivers gone);
// false when `limit` passed first.
bool drained(std::chrono::milliseconds limit);

// Waits until the sender holds a connection to the socket bound at
// `socketPath` (in the folder of a testbed that has sent a uevent); false
// when `limit` passed first.
bool connectedTo(const std::string& socketPath, std::chrono::milliseconds limit);

// True when umockdev_testbed_uevent() in this process is the sender's (the
// interposition took effect at link time).
bool interposed();
// Ends the process with a message when it is not: a program whose link line
// puts libumockdev before the sender would fail at random under load.
void requireInterposed();

// libudev's 32-bit string hash (MurmurHash2, seed 0), used in the monitor
// header for the subsystem and device type filters.
unsigned stringHash32(const std::string& s);
} // namespace q480dev::uevents
