// SPDX-License-Identifier: GPL-3.0-or-later
// The download's progress window: runs the download of the carried firmware
// image on its own thread while a modal window shows its progress.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

class MyDFUTaskNew : public juce::ThreadWithProgressWindow
{
public:
    MyDFUTaskNew();
    ~MyDFUTaskNew() override;

    void run() override;

    uint8_t* imageCopy = nullptr; // the copy being sent; null when no download runs
    int32_t result = 0;
};
