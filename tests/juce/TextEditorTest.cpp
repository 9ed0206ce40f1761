// SPDX-License-Identifier: GPL-3.0-or-later
// The patched text editor (juce/patches/0009-*): a read-only editor holds no
// global mouse listener, so the Desktop stops polling the pointer (a timer
// tick and an X round trip every 100 ms); made editable, it takes the
// listener again, and its text input works as before.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// The Desktop polls the pointer on its own timer for as long as any global
// mouse listener exists. The base class is private; a C-style cast reaches it.
bool desktopPollsThePointer()
{
    return ((juce::Timer*) &juce::Desktop::getInstance())->isTimerRunning();
}
} // namespace

TEST(JuceTextEditor, OnlyAnEditableEditorMakesTheDesktopPollThePointer)
{
    ASSERT_FALSE(desktopPollsThePointer()) << "another global mouse listener is registered";
    {
        juce::TextEditor editor;
        EXPECT_TRUE(desktopPollsThePointer()) << "an editable editor takes text input";

        editor.setReadOnly(true);
        EXPECT_FALSE(desktopPollsThePointer());
        editor.setReadOnly(true);
        EXPECT_FALSE(desktopPollsThePointer());

        editor.setReadOnly(false);
        EXPECT_TRUE(desktopPollsThePointer());
        editor.setReadOnly(false);
        EXPECT_TRUE(desktopPollsThePointer());
        editor.setReadOnly(true);
    }
    // A read-only editor goes without a trace, and so does an editable one.
    EXPECT_FALSE(desktopPollsThePointer());
    {
        juce::TextEditor editor;
    }
    EXPECT_FALSE(desktopPollsThePointer());
}

// Two editors share the Desktop: one made read-only leaves the other's
// listener in place.
TEST(JuceTextEditor, AReadOnlyEditorLeavesAnotherEditorsListener)
{
    juce::TextEditor log, entry;
    log.setReadOnly(true);
    EXPECT_TRUE(desktopPollsThePointer());
    entry.setReadOnly(true);
    EXPECT_FALSE(desktopPollsThePointer());
}
