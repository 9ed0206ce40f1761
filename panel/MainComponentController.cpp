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

void MainComponent::actionListenerCallback(const String&) {}
