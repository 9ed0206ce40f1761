// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the panel tests: a private home and config folder for the
// settings the panel opens.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "MainComponent.h"
#include "ScopedEnv.h"
#include "TempFolder.h"

// Counts a component's requests to repaint itself: a component with a cached
// image reports every repaint to it first. Give it with
// setCachedComponentImage (the component owns it).
struct RepaintProbe : juce::CachedComponentImage
{
    int requests = 0;
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++requests;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++requests;
        return true;
    }
    void releaseResources() override {}
};

// Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for the life of
// the object, so no test reads or writes the user's settings.
class PrivateHome
{
public:
    PrivateHome() { folder.createDirectory(); }
    ~PrivateHome() { folder.deleteRecursively(); }
    const juce::File& path() const { return folder; }

private:
    juce::File folder = q480test::makeTempFolder("q480-panel-test");
    const ScopedEnv home { "HOME", folder.getFullPathName() };
    const ScopedEnv config { "XDG_CONFIG_HOME", folder.getChildFile(".config").getFullPathName() };
};

// Children in creation (stacking) order; the menu bar comes first.
enum Child
{
    menuBar,
    PAD1,
    PAD2,
    HPF1,
    HPF2,
    DIRECT,
    OUTPUT,
    HP34,
    masterSlider,
    volumeLabel,
    MONO,
    STEREO,
    MUTE,
    MUTE12,
    MUTEHP,
    MUTE34,
    OUT1,
    OUT2,
    OUTHP,
    OUT3,
    OUT4,
    MIDI,
    V48,
    POWER,
    MUTE_UNMUTE,
    meterIn1,
    meterIn2,
    meterOutL,
    meterOutR,
    childCount
};
static_assert(childCount == 1 + MainComponent::controlCount, "one name per control, after the menu bar");

// The child a control table entry is, by its place in the table.
inline Child childOf(size_t tableIndex)
{
    return Child(1 + tableIndex);
}
