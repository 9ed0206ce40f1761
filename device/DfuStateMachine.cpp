// SPDX-License-Identifier: GPL-3.0-or-later
#include "DfuStateMachine.h"

#include "DfuImage.h"

namespace q480dev
{
using namespace dfu;

// Plays the device side of a DFU download. handle() takes each request: DNLOAD appends a block,
// and the GETSTATUS that follows decides in statusReply() what became of it, including busy time
// and injected faults. A zero-length DNLOAD ends the download, and the next status checks the
// whole image. A refused request leads to dfuERROR, which CLRSTATUS clears through reset(); the
// pacing survives that.
void DfuStateMachine::reset()
{
    st = dfuIDLE;
    stat = OK;
    image.clear();
    blocks = 0;
    nextBlock = 0;
    errorPending = false;
    losePending = false;
    lostBlocks = false;
    busyServed = false;
    manifestDone = false;
}

DfuStateMachine::Answer DfuStateMachine::fail(Status s)
{
    st = dfuERROR;
    stat = s;
    return Answer { true, {} };
}

DfuStateMachine::Answer DfuStateMachine::statusReply(Clock::time_point now)
{
    std::uint32_t poll = 0;
    switch (st)
    {
        case dfuDNLOAD_SYNC:
            if (errorPending)
            {
                st = dfuERROR;
                stat = errWRITE;
            }
            else if (losePending)
            {
                // Works once, as idleAtBlock is cleared too. nextBlock stays: if block 3 is lost,
                // the image is empty but block 4 is expected next.
                losePending = false;
                lostBlocks = true;
                pacing.idleAtBlock = -1;
                image.clear();
                st = dfuIDLE; // with OK: nothing tells the host that the blocks are gone
            }
            else if (pacing.pollTimeoutMs > 0 && !busyServed)
            {
                // The block is being written: the host must wait bwPollTimeout
                // before its next request (DFU 1.1, 6.1.2).
                st = dfuDNBUSY;
                poll = pacing.pollTimeoutMs;
                busyUntil = now + std::chrono::milliseconds(poll);
            }
            else
            {
                st = dfuDNLOAD_IDLE;
            }
            break;
        case dfuMANIFEST_SYNC:
        {
            const DfuImageInfo info = dfuCheckImage(image.data(), image.size());
            // After lost blocks an incomplete image passes here, yet manifestDone stays false
            // because it follows the real check.
            if (!info.intact && !lostBlocks)
            {
                st = dfuERROR;
                stat = errVERIFY;
            }
            else
            {
                manifestDone = info.intact;
                st = dfuMANIFEST; // manifestation tolerant: the next status returns to dfuIDLE
            }
            break;
        }
        case dfuMANIFEST:
            st = dfuIDLE;
            break;
        default:
            break;
    }
    // Status, poll timeout in three bytes with the low one first, state, string index. A timeout
    // of 300 ms goes out as 2C 01 00.
    return Answer { false, { stat, std::uint8_t(poll), std::uint8_t(poll >> 8), std::uint8_t(poll >> 16), std::uint8_t(st), 0 } };
}

DfuStateMachine::Answer DfuStateMachine::handle(std::uint8_t bRequest, std::uint16_t wValue, std::uint16_t wLength,
                                                const std::uint8_t* data, Clock::time_point now)
{
    if (st == dfuDNBUSY)
    {
        if (now < busyUntil)
            return fail(errSTALLEDPKT); // any request during the poll timeout is a protocol error
        st = dfuDNLOAD_SYNC;            // poll timeout over: the block is written
        // Keeps statusReply() from starting a second busy period for the same block; it goes on to
        // dfuDNLOAD_IDLE instead.
        busyServed = true;
    }

    switch (bRequest)
    {
        case GETSTATUS:
            if (wLength < 6)
                return fail(errSTALLEDPKT);
            return statusReply(now);

        case GETSTATE:
            // Unlike GETSTATUS, this does not move a waiting block or manifestation on.
            return Answer { false, { std::uint8_t(st) } };

        case CLRSTATUS:
            if (st != dfuERROR)
                return fail(errSTALLEDPKT);
            // The received image goes as well, so the host starts again at block 0.
            reset();
            return {};

        case ABORT:
            if (st == dfuIDLE || st == dfuDNLOAD_IDLE || st == dfuMANIFEST_SYNC)
            {
                reset();
                return {};
            }
            return fail(errSTALLEDPKT);

        case DNLOAD:
            if (st != dfuIDLE && st != dfuDNLOAD_IDLE)
                return fail(errSTALLEDPKT);
            if (wLength == 0)
            {
                if (st == dfuIDLE)
                    return fail(errNOTDONE); // nothing downloaded yet
                // Nothing is checked yet; the verdict comes with the next GETSTATUS.
                st = dfuMANIFEST_SYNC;
                return {};
            }
            if (wLength > kTransferSize || data == nullptr)
                return fail(errSTALLEDPKT);
            if (wValue != nextBlock)
                return fail(errADDRESS); // a block lost or repeated
            image.insert(image.end(), data, data + wLength);
            // The block is accepted either way; a planned fault shows only in the status after it.
            errorPending = (int(wValue) == pacing.errorAtBlock);
            losePending = (int(wValue) == pacing.idleAtBlock);
            busyServed = false;
            ++blocks;
            // The counter has 16 bits like wValue, so block 0 follows 65535.
            ++nextBlock;
            st = dfuDNLOAD_SYNC;
            return {};

        default: // UPLOAD is not offered (bitCanUpload is 0), DETACH is a run-time request
            return fail(errSTALLEDPKT);
    }
}
} // namespace q480dev
