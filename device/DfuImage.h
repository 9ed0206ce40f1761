// The firmware image format the virtual Q480 accepts.
//
// The loader treats the image as opaque bytes; only the device looks inside.
// Layout (little-endian):
//   0  8 bytes  magic "Q480FWIM"
//   8  1 byte   firmware version major
//   9  1 byte   firmware version minor
//  10  2 bytes  reserved, zero
//  12  4 bytes  total image length in bytes, header included
//  16  4 bytes  CRC-32 (IEEE 802.3) of the whole image, computed with these
//               four bytes taken as zero
//  20  ...      payload
// An image is intact when the device received exactly the stated length, the
// magic matches and the CRC matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace q480dev
{
constexpr std::size_t kDfuImageHeaderSize = 20;

struct DfuImageInfo
{
    bool intact = false;
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
};

std::uint32_t dfuImageCrc(const std::uint8_t* data, std::size_t size);

// Checks a received image. `size` is the number of bytes received.
DfuImageInfo dfuCheckImage(const std::uint8_t* data, std::size_t size);

// A deterministic image of `length` bytes carrying the given version: the same
// arguments always give the same bytes.
std::vector<std::uint8_t> makeDfuImage(std::uint8_t major, std::uint8_t minor, std::size_t length);
} // namespace q480dev
