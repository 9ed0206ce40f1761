// Callbacks of the panel's controls, timers and menus. The panel registers as
// the listener of its switches, knob and label when it creates them; what a
// control does when used, the timers and the menus belong here.
#include "MainComponent.h"

using namespace juce;

void MainComponent::buttonClicked(Button*) {}

void MainComponent::sliderValueChanged(Slider*) {}

void MainComponent::labelTextChanged(Label*) {}

// No timer of the panel is started yet.
void MainComponent::timerCallback(int) {}

// The status item was clicked: the panel shows 500 ms after the (last)
// release, and the settings are written in any case.
void MainComponent::actionListenerCallback(const String& message)
{
    if (message != "try_icon_clicked")
        return;
    startTimer(14, 500);
    saveMixerProperties();
}
