// SPDX-License-Identifier: GPL-3.0-or-later
// USB DFU 1.1 as the Q480 speaks it in its firmware-upgrade mode, with the
// chip's vendor-specific requests for entering and leaving that mode. Shared
// by the loader (host side) and the virtual Q480 (device side).
#pragma once

#include <cstdint>

namespace q480::dfu
{
// bmRequestType of class requests to an interface.
inline constexpr std::uint8_t requestOut = 0x21; // host to device
inline constexpr std::uint8_t requestIn = 0xA1;  // device to host

// An interface is a DFU interface when its first alternate setting has this
// class and subclass.
inline constexpr std::uint8_t interfaceClass = 0xFE;    // application specific
inline constexpr std::uint8_t interfaceSubClass = 0x01; // device firmware upgrade

// wTransferSize of the functional descriptor: bytes per DNLOAD block.
inline constexpr std::uint16_t transferSize = 64;
// Length of a GETSTATUS reply: bStatus, bwPollTimeout (3 bytes), bState, iString.
inline constexpr int statusBytes = 6;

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

// The chip's vendor-specific class requests to the DFU interface: restart in
// DFU mode (sent in run-time mode) and restart the new firmware (sent at the
// end of a download).
inline constexpr std::uint8_t resetIntoDfu = 0xF2;
inline constexpr std::uint8_t resetFromDfu = 0xF3;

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
} // namespace q480::dfu
