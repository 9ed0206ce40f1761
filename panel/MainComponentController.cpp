// SPDX-License-Identifier: GPL-3.0-or-later
// Callbacks of the panel's controls and timers, and the moving of the mixer
// record into the controls. Every change a control makes goes through the
// session's apply (record, device, settings); what the control then shows is
// done here. Message thread, except where a comment says otherwise; the HID
// reader writes the record meanwhile and starts midiOffTimer and
// outputFlashTimer.
#include "DeviceProtocol.h"
#include "MainComponent.h"

#include <cmath>

using namespace juce;

namespace
{
constexpr int clickDelayMs = 400;
constexpr int blinkPeriodMs = 200;
constexpr int showPanelDelayMs = 500;
constexpr int outputBlinks = 7;
constexpr int directBlinks = 6;

int flip(int value)
{
    return value == 0 ? 1 : 0;
}

// Round to the nearest integer, halves to even, of numerator / 100 (>= 0).
int roundHalfEvenPercent(int numerator)
{
    int q = numerator / 100;
    const int r = numerator % 100;
    if (r > 50 || (r == 50 && (q % 2) != 0))
        ++q;
    return q;
}
} // namespace

bool MainComponent::isOutputMuted() const
{
    return (mixer.output == 0 && mixer.mute12 != 0) || (mixer.output == 1 && mixer.mute34 != 0)
           || (mixer.output == 2 && mixer.muteHP != 0);
}

void MainComponent::buttonClicked(Button* button)
{
    struct Switch
    {
        ImageButton* button;
        MixerField VELTRIX_MIXER::*field;
    };
    const Switch switches[] = { { imageButtonPAD1.get(), &VELTRIX_MIXER::pad1 },
                                { imageButtonPAD2.get(), &VELTRIX_MIXER::pad2 },
                                { imageButtonHPF1.get(), &VELTRIX_MIXER::hpf1 },
                                { imageButtonHPF2.get(), &VELTRIX_MIXER::hpf2 } };
    for (const auto& s : switches)
        if (button == s.button)
            session.apply(PanelSession::keyOf(s.field), button->getToggleState() ? 1 : 0);
    saveMixerProperties();
}

void MainComponent::mouseUp(const MouseEvent& e)
{
    const int timer = e.originalComponent == imageButtonOUTPUT.get()   ? outputClickTimer
                      : e.originalComponent == imageButtonDIRECT.get() ? directClickTimer
                                                                       : -1;
    if (timer < 0)
        return;
    // A double-click cancels the single click's pending action.
    if (e.getNumberOfClicks() == 1)
        startTimer(timer, clickDelayMs);
    else if (e.getNumberOfClicks() == 2)
        stopTimer(timer);
}

void MainComponent::mouseDoubleClick(const MouseEvent& e)
{
    doubleClickAction(e.originalComponent);
}

bool MainComponent::keyboardClick(Component* c)
{
    if (c == imageButtonOUTPUT.get())
        startTimer(outputClickTimer, clickDelayMs);
    else if (c == imageButtonDIRECT.get())
    {
        // As a click: the button toggles itself, its timer sends.
        imageButtonDIRECT->setToggleState(!imageButtonDIRECT->getToggleState(), dontSendNotification);
        startTimer(directClickTimer, clickDelayMs);
    }
    else if (c == imageButtonPAD1.get() || c == imageButtonPAD2.get() || c == imageButtonHPF1.get()
             || c == imageButtonHPF2.get())
    {
        auto* b = static_cast<Button*>(c);
        b->setToggleState(!b->getToggleState(), sendNotificationSync);
    }
    // The MUTE caption and the knob have no single-click action.
    return true;
}

bool MainComponent::keyboardDoubleClick(Component* c)
{
    // A double click's first click starts no pending action that survives.
    if (c == imageButtonOUTPUT.get())
        stopTimer(outputClickTimer);
    else if (c == imageButtonDIRECT.get())
        stopTimer(directClickTimer);
    doubleClickAction(c);
    return true;
}

void MainComponent::doubleClickAction(Component* c)
{
    if (c == Q480masterSlider.get() || c == imageButtonMUTE_UNMUTE.get())
    {
        struct Mute
        {
            MixerField VELTRIX_MIXER::*field;
            ImageButton* lamp;
        };
        const Mute mutes[] = { { &VELTRIX_MIXER::mute12, imageButtonMUTE12.get() },
                               { &VELTRIX_MIXER::mute34, imageButtonMUTE34.get() },
                               { &VELTRIX_MIXER::muteHP, imageButtonMUTEHP.get() } };
        const int output = mixer.output;
        if (output >= 0 && output <= 2)
        {
            const auto& m = mutes[output];
            const int value = flip(mixer.*m.field);
            session.apply(PanelSession::keyOf(m.field), value);
            setLamp(*m.lamp, value != 0);
        }
        setLamp(*imageButtonMUTE, mixer.mute12 != 0 || mixer.mute34 != 0 || mixer.muteHP != 0);
        setMUTE_UNMUTE_Button();
    }
    else if (c == imageButtonOUTPUT.get())
    {
        const int value = flip(mixer.outputMonitor);
        shownMixer.outputMonitor = value;
        session.apply(PanelSession::keyOf(&VELTRIX_MIXER::outputMonitor), value);
        imageButtonOUTPUT->setToggleState(value != 0, dontSendNotification);
        outputBlinkCount = outputBlinks;
        startTimer(outputBlinkTimer, blinkPeriodMs);
    }
    else if (c == imageButtonDIRECT.get())
    {
        const int value = flip(mixer.directMonoStereo);
        shownMixer.directMonoStereo = value;
        session.apply(PanelSession::keyOf(&VELTRIX_MIXER::directMonoStereo), value);
        directBlinkCount = directBlinks;
        startTimer(directBlinkTimer, blinkPeriodMs);
    }
}

void MainComponent::sliderValueChanged(Slider* slider)
{
    if (slider != Q480masterSlider.get())
    {
        saveMixerProperties();
        return;
    }
    // A muted output's knob does nothing at all.
    if (isOutputMuted())
        return;

    const int word = knobValueToWord(slider->getValue());
    switch (mixer.output)
    {
        case 0: session.apply(PanelSession::keyOf(&VELTRIX_MIXER::vol12), word); break;
        case 1: session.apply(PanelSession::keyOf(&VELTRIX_MIXER::vol34), word); break;
        case 2: session.apply(PanelSession::keyOf(&VELTRIX_MIXER::volHP), word); break;
        default: break;
    }
    setVolumeMasterLabel();
    saveMixerProperties();
}

void MainComponent::setVolumeMasterLabel()
{
    const double value = Q480masterSlider->getValue();
    const double minimum = Q480masterSlider->getMinimum();
    // nearbyint rounds halves to even in the default rounding mode.
    const double percent = std::nearbyint((1.0 - value / minimum) * 100.0);
    labelMasterVolume->setText(String((int) percent), dontSendNotification);
}

void MainComponent::labelTextChanged(Label* label)
{
    if (label != labelMasterVolume.get())
        return;
    const String text = label->getText();
    // Only digits (the empty text counts); at most 100 once leading zeros go.
    const String digits = text.trimCharactersAtStart("0");
    if (!text.containsOnly("0123456789") || digits.length() > 3 || digits.getIntValue() > 100)
    {
        setVolumeMasterLabel();
        return;
    }
    const int percent = digits.getIntValue();
    const int steps = volumeStepCount;
    const int step = roundHalfEvenPercent(steps * (100 - percent));
    const double knob = -step;
    if (knob >= Q480masterSlider->getMinimum())
        Q480masterSlider->setValue(knob, sendNotificationSync);
    else
        setVolumeMasterLabel();
}

void MainComponent::timerCallback(int timerID)
{
    switch (timerID)
    {
        case outputClickTimer:
        {
            stopTimer(outputClickTimer);
            const int next = mixer.output == 0 ? 2 : mixer.output == 1 ? 0
                                                 : mixer.output == 2   ? 1
                                                                       : 0;
            session.apply(PanelSession::keyOf(&VELTRIX_MIXER::output), next);
            switchOutputSourceButtons(next);
            setMUTE_UNMUTE_Button();
            break;
        }
        case directClickTimer:
        {
            stopTimer(directClickTimer);
            // The button toggled itself on the click.
            session.apply(PanelSession::keyOf(&VELTRIX_MIXER::direct), imageButtonDIRECT->getToggleState() ? 1 : 0);
            break;
        }
        case refreshTimer:
        case midiOffTimer:
        case firmwareCheckTimer: session.timerCallback(timerID); break;
        case directBlinkTimer:
            imageButtonDIRECT->setToggleState(!imageButtonDIRECT->getToggleState(), dontSendNotification);
            if (--directBlinkCount > 0)
                break;
            stopTimer(directBlinkTimer);
            imageButtonDIRECT->setToggleState(mixer.direct != 0, dontSendNotification);
            setLamp(*imageButtonSTEREO, mixer.directMonoStereo == 0);
            setLamp(*imageButtonMONO, mixer.directMonoStereo != 0);
            break;
        case outputBlinkTimer:
            imageButtonOUTPUT->setToggleState(!imageButtonOUTPUT->getToggleState(), dontSendNotification);
            if (--outputBlinkCount > 0)
                break;
            stopTimer(outputBlinkTimer);
            imageButtonOUTPUT->setToggleState(mixer.outputMonitor != 0, dontSendNotification);
            imageButtonHP34->setToggleState(mixer.outputMonitor != 0, dontSendNotification);
            break;
        case outputFlashTimer:
            imageButtonOUTPUT->setToggleState(!imageButtonOUTPUT->getToggleState(), dontSendNotification);
            if (--outputFlashCount > 0)
                break;
            stopTimer(outputFlashTimer);
            imageButtonOUTPUT->setToggleState(mixer.outputMonitor != 0, dontSendNotification);
            break;
        case showPanelTimer:
            stopTimer(showPanelTimer);
            if (getParentComponent() != nullptr)
                bringToForeground(true);
            break;
        default:
            break;
    }
}

void MainComponent::actionListenerCallback(const String& message)
{
    if (message == "try_icon_clicked")
    {
        startTimer(showPanelTimer, showPanelDelayMs);
        saveMixerProperties();
    }
}

void MainComponent::updatePanel()
{
    const MessageManagerLock lock(Thread::getCurrentThread());
    if (!lock.lockWasGained())
        return;

    if (mixer.firmwareMajor != 0)
        firmwareText = "v" + String(mixer.firmwareMajor) + "." + String(mixer.firmwareMinor);

    imageButtonPAD1->setToggleState(mixer.pad1 != 0, dontSendNotification);
    imageButtonPAD2->setToggleState(mixer.pad2 != 0, dontSendNotification);
    imageButtonHPF1->setToggleState(mixer.hpf1 != 0, dontSendNotification);
    imageButtonHPF2->setToggleState(mixer.hpf2 != 0, dontSendNotification);
    setLamp(*imageButton48V, mixer.phantom48V != 0);
    setLamp(*imageButtonMUTE, mixer.mute12 != 0 || mixer.mute34 != 0 || mixer.muteHP != 0);
    setLamp(*imageButtonMUTE12, mixer.mute12 != 0);
    setLamp(*imageButtonMUTEHP, mixer.muteHP != 0);
    setLamp(*imageButtonMUTE34, mixer.mute34 != 0);
    setLamp(*imageButtonMIDI, mixer.midiActivity != 0);
    imageButtonOUTPUT->setToggleState(mixer.outputMonitor != 0, dontSendNotification);
    imageButtonHP34->setToggleState(mixer.outputMonitor != 0, dontSendNotification);

    // A change the device reported blinks its button; one made here by a
    // double-click was copied into shownMixer already and does not.
    if (mixer.outputMonitor != shownMixer.outputMonitor)
    {
        shownMixer.outputMonitor = mixer.outputMonitor;
        outputBlinkCount = outputBlinks;
        startTimer(outputBlinkTimer, blinkPeriodMs);
    }
    setLamp(*imageButtonSTEREO, mixer.directMonoStereo == 0);
    setLamp(*imageButtonMONO, mixer.directMonoStereo != 0);
    if (mixer.directMonoStereo != shownMixer.directMonoStereo)
    {
        shownMixer.directMonoStereo = mixer.directMonoStereo;
        directBlinkCount = directBlinks;
        startTimer(directBlinkTimer, blinkPeriodMs);
    }
    imageButtonDIRECT->setToggleState(mixer.direct != 0, dontSendNotification);

    switchOutputSourceButtons(mixer.output);
    setMUTE_UNMUTE_Button();
    saveMixerProperties();
}

void MainComponent::switchOutputSourceButtons(int selection)
{
    // Each lamp straight to its final state: a refresh that changes nothing
    // repaints nothing.
    setLamp(*imageButtonOUT1, selection == 0);
    setLamp(*imageButtonOUT2, selection == 0);
    setLamp(*imageButtonOUTHP, selection == 2);
    setLamp(*imageButtonOUT3, selection == 1);
    setLamp(*imageButtonOUT4, selection == 1);
    const int word = selection == 2 ? int(mixer.volHP) : selection == 1 ? int(mixer.vol34)
                                                     : selection == 0   ? int(mixer.vol12)
                                                                        : 0;
    Q480masterSlider->setValue(-volumeWordToStep(word), dontSendNotification);
    setVolumeMasterLabel();
    shownMixer = mixer;
}

void MainComponent::setMUTE_UNMUTE_Button()
{
    if (isOutputMuted())
    {
        labelMasterVolume->setEditable(false, false, false);
        imageButtonMUTE_UNMUTE->setVisible(true);
        imageButtonMUTE_UNMUTE->setToggleState(true, dontSendNotification);
    }
    else
    {
        // Losing focus keeps the typed text.
        labelMasterVolume->setEditable(true, true, false);
        imageButtonMUTE_UNMUTE->setToggleState(false, dontSendNotification);
        imageButtonMUTE_UNMUTE->setVisible(false);
    }
    saveMixerProperties();
}
