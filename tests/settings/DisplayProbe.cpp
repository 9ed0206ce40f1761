// A program that does only what the panel and the loader do first thing in
// main(): check for a usable X display.
#include "Display.h"

#include <cstdio>

int main()
{
    exitUnlessDisplayUsable("q480-display-probe");
    std::puts("display ok");
    return 0;
}
