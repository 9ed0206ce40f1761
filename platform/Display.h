// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the graphical programs can open a window at all. The framework
// fails badly with no X display (it crashes in its first dialog), so a
// program checks first thing in main() and ends with a clear message.
#include <string>

namespace q480::platform
{

// Empty when an X display can be opened; otherwise why not, in one sentence.
std::string displayProblem();

// Call first thing in main(): with no usable X display, prints
// "<programName>: <reason>" on standard error and exits with status 1.
void exitUnlessDisplayUsable(const char* programName);

} // namespace q480::platform
