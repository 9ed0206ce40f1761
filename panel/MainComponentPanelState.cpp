// Enabling the panel for a present device, and clearing it when there is none.
#include "MainComponent.h"

using namespace juce;

namespace
{
// A lamp shows its lit cut-out while its toggle state is on; it is enabled
// exactly while lit, so a dark lamp never reacts.
void setLamp(Button& lamp, bool on)
{
    lamp.setToggleState(on, dontSendNotification);
    lamp.setEnabled(on);
}
} // namespace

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
        for (auto* b : { imageButtonDIRECT.get(), imageButtonOUTPUT.get(), imageButtonHP34.get(),
                         imageButtonPAD1.get(), imageButtonPAD2.get(), imageButtonHPF1.get(), imageButtonHPF2.get(),
                         imageButtonMONO.get(), imageButtonSTEREO.get(), imageButtonMUTE.get(),
                         imageButtonMUTE12.get(), imageButtonMUTEHP.get(), imageButtonMUTE34.get(),
                         imageButtonOUT1.get(), imageButtonOUT2.get(), imageButtonOUTHP.get(), imageButtonOUT3.get(),
                         imageButtonOUT4.get(), imageButtonPOWER.get(), imageButton48V.get(), imageButtonMIDI.get(),
                         imageButtonMUTE_UNMUTE.get() })
            b->setToggleState(false, dontSendNotification);
        mixer.levelIn1 = 0;
        mixer.levelIn2 = 0;
        mixer.levelOutL = 0;
        mixer.levelOutR = 0;
        repaint();
    }

    for (auto* b : { imageButtonPAD1.get(), imageButtonPAD2.get(), imageButtonHPF1.get(), imageButtonHPF2.get(),
                     imageButtonDIRECT.get(), imageButtonOUTPUT.get(), imageButtonHP34.get(),
                     imageButtonMUTE_UNMUTE.get() })
        b->setEnabled(enable);

    // Status lamps start dark; the next refresh enables those that light.
    for (auto* b : { imageButtonMONO.get(), imageButtonSTEREO.get(), imageButtonMUTE.get(), imageButtonMUTE12.get(),
                     imageButtonMUTEHP.get(), imageButtonMUTE34.get(), imageButtonOUT1.get(), imageButtonOUT2.get(),
                     imageButtonOUTHP.get(), imageButtonOUT3.get(), imageButtonOUT4.get(), imageButtonMIDI.get(),
                     imageButton48V.get() })
        b->setEnabled(false);

    setLamp(*imageButtonPOWER, enable);

    for (Component* c : { static_cast<Component*>(levelMeterIn1.get()), static_cast<Component*>(levelMeterIn2.get()),
                          static_cast<Component*>(levelMeterOutL.get()), static_cast<Component*>(levelMeterOutR.get()),
                          static_cast<Component*>(Q480masterSlider.get()),
                          static_cast<Component*>(labelMasterVolume.get()) })
        c->setEnabled(enable);
}
