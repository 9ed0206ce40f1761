// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Window properties as the panel tests' X probes read them. Xlib's own header:
// for the probes' sources only (its macros clash with the framework's names).
#include <X11/Xlib.h>

namespace xproperty
{
// The first 32-bit item of a window property; false when it has none.
inline bool firstCardinal(Display* display, Window w, Atom property, long& value)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data)
            != Success
        || data == nullptr)
        return false;
    const bool found = type != None && format == 32 && count >= 1;
    if (found)
        value = *reinterpret_cast<long*>(data);
    XFree(data);
    return found;
}
} // namespace xproperty
