// SPDX-License-Identifier: GPL-3.0-or-later
// A program that does only what the panel and the loader do first thing in
// main(): check for a usable X display.
#include "platform/Display.h"

#include <cstdio>

using namespace q480::platform;

int main()
{
    exitUnlessDisplayUsable("q480-display-probe");
    std::puts("display ok");
    return 0;
}
