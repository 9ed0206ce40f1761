// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the heap treats the large blocks that a window's pictures take: a few
// MB each, made anew at every step of a live resize. glibc gives such blocks
// back to the kernel when they are freed, and the next step then faults every
// page of its new pictures in again, which was most of a step's time at some
// widths. Kept in the heap instead, they are reused; the free memory goes back
// when the window goes to the background, where nothing is resized.
//
// Backend: Memory_linux.cpp (mallopt, malloc_trim). Threads: any.

namespace q480::platform
{

/** Large freed blocks stay in the heap for reuse. Once, at start. */
void keepLargeBlocksForReuse();

/** Gives the heap's free memory back to the kernel. */
void returnFreeMemory();

} // namespace q480::platform
