// SPDX-License-Identifier: GPL-3.0-or-later
// make_firmware <major> <minor> <length> <output>: writes a firmware image in
// the virtual Q480's format (device/DfuImage.h). Deterministic.
#include "DfuImage.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: make_firmware <major> <minor> <length> <output>\n");
        return 2;
    }
    const auto image = q480dev::makeDfuImage(std::uint8_t(std::atoi(argv[1])), std::uint8_t(std::atoi(argv[2])),
                                             std::size_t(std::atol(argv[3])));
    std::FILE* f = std::fopen(argv[4], "wb");
    if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0)
    {
        std::fprintf(stderr, "make_firmware: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
