#pragma once
// Shared by the panel tests: a private home and config folder for the
// settings the panel opens, and access to its controls by stacking order.
#include <gtest/gtest.h>
#include <cstdlib>
#include <juce_gui_basics/juce_gui_basics.h>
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
    PrivateHome()
        : folder(q480test::makeTempFolder("q480-panel-test"))
    {
        folder.createDirectory();
        remember("HOME");
        remember("XDG_CONFIG_HOME");
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", folder.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    }
    ~PrivateHome()
    {
        for (auto& [name, value] : saved)
        {
            if (value.isNotEmpty())
                setenv(name.toRawUTF8(), value.toRawUTF8(), 1);
            else
                unsetenv(name.toRawUTF8());
        }
        folder.deleteRecursively();
    }
    const juce::File& path() const { return folder; }

private:
    void remember(const char* name)
    {
        const char* v = std::getenv(name);
        saved.push_back({ name, v != nullptr ? juce::String(v) : juce::String() });
    }
    juce::File folder;
    std::vector<std::pair<juce::String, juce::String>> saved;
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
