// SPDX-License-Identifier: GPL-3.0-or-later
// Test main shared by all test programs: JUCE's GUI side is initialised on the
// main thread (which becomes the message thread), so components, timers and the
// message loop work without a display. Tests that need a window run under Xvfb.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

void q480InstallXErrorGuard();

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    q480InstallXErrorGuard();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
