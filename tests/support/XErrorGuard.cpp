// SPDX-License-Identifier: GPL-3.0-or-later
// Xlib's default error handler ends the process on the first protocol error
// (a bare Xvfb answers some of JUCE's atom requests with BadAtom). A test
// program is not a JUCE application, so it installs a handler that ignores
// them. Kept in its own file: X11's macros clash with JUCE names.
#include <dlfcn.h>

namespace
{
struct XErrorEventStub;
using Handler = int (*)(void*, XErrorEventStub*);
using SetHandler = Handler (*)(Handler);
int ignoreXError(void*, XErrorEventStub*) { return 0; }
} // namespace

void q480InstallXErrorGuard()
{
    // libX11 is loaded by JUCE at run time; load it here the same way so no
    // link-time dependency on X11 is needed for display-less tests.
    if (void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler")))
            set(ignoreXError);
}
