// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/HidReportDescriptor.h"

namespace q480::platform
{

// Walks the descriptor one item at a time, remembering the latest Usage Page and the first Usage
// since the last main item, and fills result at the first Collection. For the bytes 05 01 09 06 A1
// 01 that gives page 1, usage 6. Item data is read only after a length check, and result is
// untouched when false is returned.
bool findHidPrimaryUsage(const uint8_t* d, size_t length, HidPrimaryUsage& result) noexcept
{
    if (d == nullptr)
        return false;
    uint32_t page = 0, usage = 0, usagePageOfUsage = 0;
    bool haveUsage = false, extendedUsage = false;
    size_t i = 0;
    while (i < length)
    {
        const uint8_t prefix = d[i];
        if (prefix == 0xFE) // long item: prefix, size, tag, data
        {
            if (length - i < 3)
                return false;
            // A size that points past the end simply ends the loop, which gives false.
            i += 3 + size_t(d[i + 1]);
            continue;
        }
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (length - i - 1 < size)
            return false;
        uint32_t value = 0;
        for (size_t k = 0; k < size; ++k)
            value |= uint32_t(d[i + 1 + k]) << (8 * k);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        if (type == 1 && tag == 0) // Usage Page
            page = value;
        else if (type == 2 && tag == 0) // Usage
        {
            if (!haveUsage)
            {
                // A four-byte usage carries its own page in the upper half: 0x000C0001 is page
                // 0x0C, usage 1.
                usage = size == 4 ? (value & 0xFFFF) : value;
                extendedUsage = size == 4;
                usagePageOfUsage = value >> 16;
                haveUsage = true;
            }
        }
        else if (type == 0 && tag == 0xA) // Collection
        {
            if (!haveUsage)
                return false;
            result.usagePage = int32_t(extendedUsage ? usagePageOfUsage : page);
            result.usage = int32_t(usage);
            return true;
        }
        else if (type == 0) // other main items end the local usages
            haveUsage = false;
        i += 1 + size;
    }
    return false;
}

} // namespace q480::platform
