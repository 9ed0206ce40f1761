// SPDX-License-Identifier: GPL-3.0-or-later
#include "DfuImage.h"

#include <cstring>

namespace q480dev
{
namespace
{
// Builds and checks firmware images, leaving the magic, the header check and the CRC to the
// protocol's own code; makeDfuImage() writes the checksum last, over the finished header and body.
void writeLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
} // namespace

std::uint32_t dfuImageCrc(const std::uint8_t* data, std::size_t size)
{
    return q480::firmware::imageCrc(data, size);
}

DfuImageInfo dfuCheckImage(const std::uint8_t* data, std::size_t size)
{
    const auto info = q480::firmware::checkImage(data, size);
    return { info.intact, info.major, info.minor };
}

std::vector<std::uint8_t> makeDfuImage(std::uint8_t major, std::uint8_t minor, std::size_t length)
{
    // A length below the header size is raised to it, so the header writes stay in range.
    std::vector<std::uint8_t> image(length < kDfuImageHeaderSize ? kDfuImageHeaderSize : length, 0);
    std::memcpy(image.data(), q480::firmware::imageMagic, sizeof q480::firmware::imageMagic);
    image[8] = major;
    image[9] = minor;
    writeLe32(image.data() + 12, std::uint32_t(image.size()));
    // The version touches only the low 16 bits, so the seed is never zero, a value xorshift cannot
    // leave.
    std::uint32_t x = 0x51480u ^ (std::uint32_t(major) << 8 | minor); // xorshift32: any fixed seed
    for (std::size_t i = kDfuImageHeaderSize; i < image.size(); ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = std::uint8_t(x);
    }
    writeLe32(image.data() + 16, dfuImageCrc(image.data(), image.size()));
    return image;
}
} // namespace q480dev
