#include "DfuImage.h"

#include <cstring>

namespace q480dev
{
namespace
{
const char kMagic[8] = { 'Q', '4', '8', '0', 'F', 'W', 'I', 'M' };

std::uint32_t readLe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void writeLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t crcStep(std::uint32_t crc, std::uint8_t byte)
{
    crc ^= byte;
    for (int k = 0; k < 8; ++k)
        crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    return crc;
}
} // namespace

std::uint32_t dfuImageCrc(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = crcStep(crc, (i >= 16 && i < 20) ? 0 : data[i]);
    return ~crc;
}

DfuImageInfo dfuCheckImage(const std::uint8_t* data, std::size_t size)
{
    DfuImageInfo info;
    if (data == nullptr || size < kDfuImageHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0)
        return info;
    if (readLe32(data + 12) != size)
        return info;
    if (readLe32(data + 16) != dfuImageCrc(data, size))
        return info;
    info.intact = true;
    info.major = data[8];
    info.minor = data[9];
    return info;
}

std::vector<std::uint8_t> makeDfuImage(std::uint8_t major, std::uint8_t minor, std::size_t length)
{
    std::vector<std::uint8_t> image(length < kDfuImageHeaderSize ? kDfuImageHeaderSize : length, 0);
    std::memcpy(image.data(), kMagic, sizeof kMagic);
    image[8] = major;
    image[9] = minor;
    writeLe32(image.data() + 12, std::uint32_t(image.size()));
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
