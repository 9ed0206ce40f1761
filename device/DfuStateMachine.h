// SPDX-License-Identifier: GPL-3.0-or-later
// The DFU 1.1 download side of the virtual Q480 in DFU mode.
//
// Holds the DFU state and status, collects downloaded blocks and checks the
// block sequence. Time enters only through the `now` arguments (steady clock),
// so busy periods (dfuDNBUSY with bwPollTimeout) can be tested without waiting.
// Not thread-safe: the owner (VirtualQ480Usb) serialises calls.
#pragma once

#include "DfuProtocol.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace q480dev
{
// The DFU numbers are the protocol's own (q480_protocol); the device side
// uses them under its familiar name.
namespace dfu = q480::dfu;

class DfuStateMachine
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint16_t kTransferSize = dfu::transferSize; // wTransferSize of the functional descriptor

    // Outcome of one request: stalled or not, and the data stage of an IN request.
    struct Answer
    {
        bool stall = false;
        std::vector<std::uint8_t> data;
    };

    // Device behaviour while downloading.
    struct Pacing
    {
        std::uint32_t pollTimeoutMs = 0; // bwPollTimeout reported after each block; non-zero means dfuDNBUSY
        int errorAtBlock = -1;           // the status after this block number reports dfuERROR/errWRITE
        // Once: the status after this block number reports dfuIDLE with OK, as a
        // device that lost the blocks received so far. It takes the blocks that
        // follow as a new download (numbered on from there) and, not knowing
        // what it lost, passes its manifestation; only its boot check at the
        // restart refuses the incomplete image.
        int idleAtBlock = -1;
    };

    void reset(); // back to dfuIDLE with nothing received (after a bus reset)
    void setPacing(const Pacing& p) { pacing = p; }
    void stalled() { fail(dfu::errSTALLEDPKT); } // a request was refused: the device is in dfuERROR

    Answer handle(std::uint8_t bRequest, std::uint16_t wValue, std::uint16_t wLength,
                  const std::uint8_t* data, Clock::time_point now);

    dfu::State state() const { return st; }
    dfu::Status status() const { return stat; }
    const std::vector<std::uint8_t>& received() const { return image; }
    bool manifested() const { return manifestDone; } // a complete download passed the manifestation check
    int blocksReceived() const { return blocks; }

private:
    Answer fail(dfu::Status s);
    Answer statusReply(Clock::time_point now);

    dfu::State st = dfu::dfuIDLE;
    dfu::Status stat = dfu::OK;
    Pacing pacing;
    std::vector<std::uint8_t> image;
    int blocks = 0;
    std::uint16_t nextBlock = 0;
    bool errorPending = false;
    bool losePending = false;
    bool lostBlocks = false;
    bool busyServed = false;
    bool manifestDone = false;
    Clock::time_point busyUntil {};
};
} // namespace q480dev
