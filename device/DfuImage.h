// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware image as the virtual Q480 sees it. The format itself (header,
// CRC) is the protocol's (FirmwareImage.h): the loader checks the image it
// carries against it too. An image is intact when the device received exactly
// the stated length, the magic matches and the CRC matches.
#pragma once

#include "FirmwareImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace q480dev
{
constexpr std::size_t kDfuImageHeaderSize = q480::firmware::imageHeaderSize;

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
