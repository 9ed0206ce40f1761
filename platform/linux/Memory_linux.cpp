// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Memory.h"

#include <malloc.h>

namespace q480::platform
{

namespace
{
// Above the largest picture the panel makes (770 x 641 ARGB, under 2 MB)
// with room for a larger screen's back buffer; at most glibc's own ceiling
// for the mmap threshold (32 MiB on 64-bit).
constexpr int mmapThresholdBytes = 16 * 1024 * 1024;
// Free memory at the heap's top that stays until returnFreeMemory().
constexpr int trimThresholdBytes = 64 * 1024 * 1024;
} // namespace

void keepLargeBlocksForReuse()
{
    mallopt(M_MMAP_THRESHOLD, mmapThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, trimThresholdBytes);
}

void returnFreeMemory()
{
    malloc_trim(0);
}

} // namespace q480::platform
