// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The virtual login-item list (tests only; product code never includes this).

#include "platform/LoginItem.h"

#include <vector>

namespace q480::platform
{

struct VirtualLoginItems
{
    struct Entry
    {
        juce::File program;  ///< the program the entry starts
        bool hidden = false; ///< a disabled entry: does not count
    };

    /** The list in order. */
    static std::vector<Entry> entries();

    /** Appends an entry, as another program or an earlier run would. */
    static void add(Entry entry);

    /** Empties the list (between tests). */
    static void reset();
};

} // namespace q480::platform
