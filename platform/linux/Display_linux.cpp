// SPDX-License-Identifier: GPL-3.0-or-later
// The X display check (Linux). libX11 is opened at run time, as the
// framework itself does, so the programs need no X11 link or headers.
#include "platform/Display.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace q480::platform
{

namespace
{
struct XDisplay;
using OpenDisplay = XDisplay* (*) (const char*);
using CloseDisplay = int (*)(XDisplay*);
} // namespace

std::string displayProblem()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return "no X display: DISPLAY is not set; start it from a graphical session";

    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return "the X11 library (libX11.so.6) cannot be loaded";
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    std::string problem;
    if (open == nullptr || close == nullptr)
        problem = "the X11 library (libX11.so.6) lacks XOpenDisplay";
    else if (XDisplay* display = open(nullptr))
        close(display);
    else
        problem = std::string("cannot open the X display \"") + name
                  + "\"; check DISPLAY and XAUTHORITY, or start it from a graphical session";
    dlclose(x11);
    return problem;
}

void exitUnlessDisplayUsable(const char* programName)
{
    const auto problem = displayProblem();
    if (problem.empty())
        return;
    std::fprintf(stderr, "%s: %s\n", programName, problem.c_str());
    std::fflush(stderr);
    std::exit(1);
}

} // namespace q480::platform
