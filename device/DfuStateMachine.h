// The DFU 1.1 download side of the virtual Q480 in DFU mode.
//
// Holds the DFU state and status, collects downloaded blocks and checks the
// block sequence. Time enters only through the `now` arguments (steady clock),
// so busy periods (dfuDNBUSY with bwPollTimeout) can be tested without waiting.
// Not thread-safe: the owner (VirtualQ480Usb) serialises calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace q480dev
{
namespace dfu
{
// Class requests (DFU 1.1, table 3.2).
enum Request : std::uint8_t
{
    DETACH = 0,
    DNLOAD = 1,
    UPLOAD = 2,
    GETSTATUS = 3,
    CLRSTATUS = 4,
    GETSTATE = 5,
    ABORT = 6,
};

// bState values (DFU 1.1, 6.1.2).
enum State : std::uint8_t
{
    appIDLE = 0,
    appDETACH = 1,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST = 7,
    dfuMANIFEST_WAIT_RESET = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10,
};

// bStatus values (DFU 1.1, 6.1.2).
enum Status : std::uint8_t
{
    OK = 0x00,
    errTARGET = 0x01,
    errFILE = 0x02,
    errWRITE = 0x03,
    errERASE = 0x04,
    errCHECK_ERASED = 0x05,
    errPROG = 0x06,
    errVERIFY = 0x07,
    errADDRESS = 0x08,
    errNOTDONE = 0x09,
    errFIRMWARE = 0x0A,
    errVENDOR = 0x0B,
    errUSBR = 0x0C,
    errPOR = 0x0D,
    errUNKNOWN = 0x0E,
    errSTALLEDPKT = 0x0F,
};
} // namespace dfu

class DfuStateMachine
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint16_t kTransferSize = 64; // wTransferSize of the functional descriptor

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
    bool busyServed = false;
    bool manifestDone = false;
    Clock::time_point busyUntil {};
};
} // namespace q480dev
