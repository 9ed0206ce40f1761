// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One column of meter lamps. The meter draws no lamps itself: it draws its dark
// picture and lays the bottom part of its lit picture over it, as tall as the
// level read from its source asks. The source is a field of the mixer record
// that the HID reader thread writes; the meter polls it every 50 ms on the
// message thread and repaints when the level changed (only the rows whose
// lamps changed) and after a resize (all of it). An unchanged meter costs a
// poll and nothing else.
//
// It polls only while it can be seen (its window shown) and its source is
// live (the owner says so while a device is open and its reader fills the
// field): a panel waiting in the background, or shown with no device, pays
// nothing for its meters. When the meter starts polling again it repaints at
// once with the level of that moment. All meters that poll
// share one 50 ms clock, so the four columns cost one wake-up per tick, and
// the tick paints what they asked for at once (one frame, no wait for the
// window's next vertical blank).
#include <juce_gui_basics/juce_gui_basics.h>
#include "VeltrixMixer.h"

class LevelMeter : public juce::Component
{
public:
    LevelMeter();
    ~LevelMeter() override;

    // Copies both pictures (an invalid one is kept as an empty image) and
    // scales them to the meter's current size. The step count is always 6; the
    // last argument is accepted for callers that pass one and is not used.
    void setImage(juce::Image& lit, juce::Image& unlit, int);

    void resized() override;
    void paint(juce::Graphics&) override;
    // One poll of the source (the shared clock's tick).
    void timerCallback();

    // Set by the owner right after creation, before the pictures. Null keeps
    // the meter idle. The field must outlive the meter.
    const MixerField* levelSource = nullptr;
    // The level value read at the last paint.
    int32_t lastDrawnLevel = 0;

    // Whether the meter polls its source now (it does while it is showing
    // and its source is live).
    bool isPolling() const;

    // Whether anything writes the source now. A meter whose source is not
    // live does not poll: the owner repaints it after its last change (the
    // panel clears the levels when the device goes). Live by default.
    void setSourceLive(bool live);
    bool isSourceLive() const { return sourceLive; }

    // Read by assistive technology as a read-only level: how many of the
    // lamps are lit, 0 to 6, read when asked (no events: it changes too often).
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void showingChanged();
    // The rows lit for a level, [start, end) (empty at the bottom when none).
    juce::Range<int> litRows(int32_t level) const;
    // Rows that look different between two levels, full width.
    juce::Rectangle<int> changedRows(int32_t from, int32_t to) const;
    bool pictureIsOpaque(const juce::Image&) const;

    class Clock;
    std::shared_ptr<Clock> clock; // shared by every meter alive
    struct ShowingWatcher;
    std::unique_ptr<ShowingWatcher> showingWatcher;

    bool sourceLive = true;
    bool needsRepaint = false;
    juce::Image litImageScaled;
    juce::Image litImage;
    juce::Image unlitImageScaled;
    juce::Image unlitImage;
    juce::Rectangle<int> litArea;
    double pixelsPerStep = 0.0;
    double numSteps = 0.0;
    int32_t drawnLevel = 0; // the level whose rows the last paint drew

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LevelMeter)
};
