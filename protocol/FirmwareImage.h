// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware image format of the Q480: what the device checks after a
// download, and what the loader checks in the image it carries before it asks
// the device into DFU mode. Layout (little-endian):
//   0  8 bytes  magic "Q480FWIM"
//   8  1 byte   firmware version major
//   9  1 byte   firmware version minor
//  10  2 bytes  reserved, zero
//  12  4 bytes  total image length in bytes, header included
//  16  4 bytes  CRC-32 (IEEE 802.3) of the whole image, computed with these
//               four bytes taken as zero
//  20  ...      payload
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace q480::firmware
{
inline constexpr char imageMagic[8] = { 'Q', '4', '8', '0', 'F', 'W', 'I', 'M' };
inline constexpr std::size_t imageHeaderSize = 20;
inline constexpr std::size_t imageLengthOffset = 12;
inline constexpr std::size_t imageCrcOffset = 16;

struct ImageInfo
{
    bool intact = false;
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
};

inline std::uint32_t readLe32(const std::uint8_t* p) noexcept
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// CRC-32 of `size` bytes with the CRC field itself taken as zero.
inline std::uint32_t imageCrc(const std::uint8_t* data, std::size_t size) noexcept
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
    {
        crc ^= (i >= imageCrcOffset && i < imageCrcOffset + 4) ? 0 : data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// An image of exactly `size` bytes is intact when its magic matches, its
// stated length is `size` and its CRC matches.
inline ImageInfo checkImage(const std::uint8_t* data, std::size_t size) noexcept
{
    ImageInfo info;
    if (data == nullptr || size < imageHeaderSize || std::memcmp(data, imageMagic, sizeof imageMagic) != 0)
        return info;
    if (readLe32(data + imageLengthOffset) != size || readLe32(data + imageCrcOffset) != imageCrc(data, size))
        return info;
    info.intact = true;
    info.major = data[8];
    info.minor = data[9];
    return info;
}
} // namespace q480::firmware
