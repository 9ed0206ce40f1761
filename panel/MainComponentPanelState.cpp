// SPDX-License-Identifier: GPL-3.0-or-later
// Enabling the panel for a present device, and clearing it when there is none.
#include "MainComponent.h"

using namespace juce;

void MainComponent::enableUIItmes(bool enable)
{
    if (mixer.firmwareMajor != 0)
        firmwareText = "v" + String(mixer.firmwareMajor) + "." + String(mixer.firmwareMinor);

    // A disabled panel also saves nothing and ignores the option menus.
    setEnabled(enable);
    menuBar->setEnabled(enable);

    // Clicks and double-clicks on these are watched while a device is open.
    Component* watched[] = { imageButtonOUTPUT.get(), imageButtonDIRECT.get(), Q480masterSlider.get(),
                             imageButtonMUTE_UNMUTE.get() };
    if (enable)
    {
        for (auto* c : watched)
            c->addMouseListener(this, false);
    }
    else
    {
        for (auto* c : watched)
            c->removeMouseListener(this);
        labelMasterVolume->setText({}, dontSendNotification);
        firmwareText.clear();
        for (const auto& row : controlTable())
            if (auto* button = dynamic_cast<Button*>(control(row)))
                button->setToggleState(false, dontSendNotification);
        mixer.levelIn1 = 0;
        mixer.levelIn2 = 0;
        mixer.levelOutL = 0;
        mixer.levelOutR = 0;
        repaint();
    }

    // The meters poll only while a device fills their fields; the repaint
    // above shows them dark when it goes.
    for (auto* meter : { levelMeterIn1.get(), levelMeterIn2.get(), levelMeterOutL.get(), levelMeterOutR.get() })
        if (meter != nullptr)
            meter->setSourceLive(enable);

    // Status lamps start dark; the next refresh enables those that light.
    for (const auto& row : controlTable())
        control(row)->setEnabled(row.kind != ControlKind::lamp && enable);
    setLamp(*imageButtonPOWER, enable);
}
