// SPDX-License-Identifier: GPL-3.0-or-later
// Callbacks of the panel's controls and timers, and the moving of the mixer
// record into the controls. Message thread, except where a comment says
// otherwise; the HID reader writes the record meanwhile and starts
// midiOffTimer and outputFlashTimer.
#include "DeviceProtocol.h"
#include "ExpectedFirmware.h"
#include "HidCommands.h"
#include "MainComponent.h"

using namespace juce;

namespace
{
namespace hid = q480::hid;

// A single click waits this long before it acts, so that a second click can still stop its timer.
constexpr int clickDelayMs = 400;
constexpr int blinkPeriodMs = 200;
constexpr int firmwareCheckMs = 3000;
constexpr int showPanelDelayMs = 500;
// Counted in timer ticks, the last of which puts the true state back: 7 ticks of 200 ms show six
// flips and settle after 1.4 s; the 6 of DIRECT show five and settle after 1.2 s.
constexpr int outputBlinks = 7;
constexpr int directBlinks = 6;

// Any value other than 0 counts as on and becomes 0, so the result is always 0 or 1 even when the
// record holds something else.
int flip(int value)
{
    return value == 0 ? 1 : 0;
}

using M = VELTRIX_MIXER;
// The field must be one that findMixerKey knows, because the result is dereferenced without a
// test.
const MixerKey& keyOf(MixerField VELTRIX_MIXER::*field)
{
    return *findMixerKey(field);
}
} // namespace

// An output number that findMixerOutput does not know counts as not muted, which leaves the knob
// and the volume label usable.
bool MainComponent::isOutputMuted() const
{
    const auto* out = findMixerOutput(mixer.output);
    return out != nullptr && mixer.*out->mute->field != 0;
}

// The button has toggled before this runs, so its toggle state is the new value. Keyboard clicks
// on PAD and HPF arrive here too, through the synchronous notification in keyboardClick.
void MainComponent::buttonClicked(Button* button)
{
    struct Switch
    {
        ImageButton* button;
        MixerField VELTRIX_MIXER::*field;
    };
    const Switch switches[] = { { imageButtonPAD1.get(), &M::pad1 },
                                { imageButtonPAD2.get(), &M::pad2 },
                                { imageButtonHPF1.get(), &M::hpf1 },
                                { imageButtonHPF2.get(), &M::hpf2 } };
    for (const auto& s : switches)
        if (button == s.button)
        {
            const int on = button->getToggleState() ? 1 : 0;
            mixer.*s.field = on;
            sendMixerValue(deviceOpenFlag, keyOf(s.field), on);
        }
    // Runs for whichever button was clicked, including one that is not in the table above.
    saveMixerProperties();
}

void MainComponent::mouseUp(const MouseEvent& e)
{
    // The event's original component is the control under the mouse; controls other than OUTPUT
    // and DIRECT give -1 and start nothing.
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

// Pressing again within the delay starts the 400 ms over. Two quick presses on OUTPUT therefore
// advance the output once, while two on DIRECT toggle it back and its timer sends the unchanged
// state. The result is true for every control, so the key counts as used.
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
        // The notification makes buttonClicked store, send and save the new state before this
        // returns. DIRECT above toggles silently because its timer does the storing and sending.
        b->setToggleState(!b->getToggleState(), sendNotificationSync);
    }
    // The MUTE caption and the knob have no single-click action.
    return true;
}

// If an earlier key click had already toggled DIRECT, stopping its timer leaves the record
// untouched, and the last tick of the blink started below shows the recorded state again.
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

// Shared by mouse and keyboard. The knob and the MUTE caption flip the mute of the selected
// output, OUTPUT flips outputMonitor, DIRECT flips directMonoStereo; other controls do nothing.
void MainComponent::doubleClickAction(Component* c)
{
    if (c == Q480masterSlider.get() || c == imageButtonMUTE_UNMUTE.get())
    {
        // The order must match the output numbers (0 = 1/2, 1 = 3/4, 2 = headphones), since the
        // output is used as the index.
        ImageButton* const muteLamps[] = { imageButtonMUTE12.get(), imageButtonMUTE34.get(), imageButtonMUTEHP.get() };
        // Read once, as the reader may change the record meanwhile: the lookup and the lamp index
        // must mean the same output.
        const int output = mixer.output;
        if (const auto* out = findMixerOutput(output))
        {
            const auto& mute = *out->mute;
            const int value = flip(mixer.*mute.field);
            mixer.*mute.field = value;
            setLamp(*muteLamps[output], value != 0);
            sendMixerValue(deviceOpenFlag, mute, value);
        }
        // The common lamp stays lit while at least one output is muted: unmuting 3/4 with 1/2
        // still muted leaves it on.
        setLamp(*imageButtonMUTE, mixer.mute12 != 0 || mixer.mute34 != 0 || mixer.muteHP != 0);
        // Also saves the record, so this branch needs no save of its own.
        setMUTE_UNMUTE_Button();
    }
    else if (c == imageButtonOUTPUT.get())
    {
        const int value = flip(mixer.outputMonitor);
        mixer.outputMonitor = value;
        shownMixer.outputMonitor = value;
        imageButtonOUTPUT->setToggleState(value != 0, dontSendNotification);
        sendMixerValue(deviceOpenFlag, keyOf(&M::outputMonitor), value);
        // A double click during a running blink starts the count over.
        outputBlinkCount = outputBlinks;
        startTimer(outputBlinkTimer, blinkPeriodMs);
    }
    else if (c == imageButtonDIRECT.get())
    {
        // The STEREO and MONO lamps are not touched here; they follow at the last blink tick, or
        // earlier if updatePanel runs in between.
        const int value = flip(mixer.directMonoStereo);
        mixer.directMonoStereo = value;
        shownMixer.directMonoStereo = value;
        sendMixerValue(deviceOpenFlag, keyOf(&M::directMonoStereo), value);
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
    // With an unknown output nothing is stored or sent, but the label still follows the knob.
    if (const auto* out = findMixerOutput(mixer.output))
    {
        mixer.*out->volume->field = word;
        sendMixerValue(deviceOpenFlag, *out->volume, word);
    }
    setVolumeMasterLabel();
    saveMixerProperties();
}

void MainComponent::setVolumeMasterLabel()
{
    // Set without a notification, otherwise labelTextChanged would take the text for typed input
    // and move the knob.
    labelMasterVolume->setText(String(percentOfKnob(Q480masterSlider->getValue())), dontSendNotification);
}

// Accepts a typed percentage or puts the knob's own back. "007" becomes 7 and "000" becomes the
// empty text, which reads as 0; "0150" becomes 150 and is refused, as is "12a".
void MainComponent::labelTextChanged(Label* label)
{
    if (label != labelMasterVolume.get())
        return;
    const String text = label->getText();
    // Only digits (the empty text counts); at most 100 once leading zeros go.
    const String digits = text.trimCharactersAtStart("0");
    // The length test comes before the conversion, so a long row of digits is refused without
    // relying on what it converts to as an int.
    if (!text.containsOnly("0123456789") || digits.length() > 3 || digits.getIntValue() > 100)
    {
        setVolumeMasterLabel();
        return;
    }
    // The knob's scale is the negated step, the same as in switchOutputSourceButtons. A step below
    // the knob's minimum is refused; otherwise a changed value passes through sliderValueChanged,
    // which stores, sends and saves it.
    const double knob = -*stepForPercent(digits.getIntValue());
    if (knob >= Q480masterSlider->getMinimum())
        Q480masterSlider->setValue(knob, sendNotificationSync);
    else
        setVolumeMasterLabel();
}

void MainComponent::timerCallback(int timerID)
{
    // These timers repeat until stopped, so each one that should act once stops itself.
    switch (timerID)
    {
        case outputClickTimer:
        {
            stopTimer(outputClickTimer);
            // The cycle is 0, 2, 1, 0: from 1/2 to the headphones, then 3/4, then 1/2 again. An
            // unknown number also goes to 0.
            const int next = mixer.output == 0 ? 2 : mixer.output == 1 ? 0
                                                 : mixer.output == 2   ? 1
                                                                       : 0;
            // Stored before the two display calls below, because the mute state they show is
            // looked up through mixer.output.
            mixer.output = next;
            sendMixerValue(deviceOpenFlag, keyOf(&M::output), next);
            switchOutputSourceButtons(next);
            setMUTE_UNMUTE_Button();
            break;
        }
        case directClickTimer:
        {
            stopTimer(directClickTimer);
            // The button toggled itself on the click; not saved here.
            const int on = imageButtonDIRECT->getToggleState() ? 1 : 0;
            mixer.direct = on;
            sendMixerValue(deviceOpenFlag, keyOf(&M::direct), on);
            break;
        }
        case refreshTimer:
            refreshTick();
            if (flashSuppressCount.load() > 0)
                --flashSuppressCount;
            // Nothing owed and nothing counted down: a tick would do nothing,
            // so the timer idles until a refresh is owed again (refreshOwed),
            // and a panel waiting for reports costs no wake-ups.
            if (mixer.refreshCount == 0 && flashSuppressCount.load() <= 0)
            {
                stopTimer(refreshTimer);
                // The reader can owe a refresh just between the test above and the stop, while the
                // timer still seems to run. Reading the count again after the stop, with the fence
                // keeping that order, catches it.
                std::atomic_thread_fence(std::memory_order_seq_cst);
                if (mixer.refreshCount != 0)
                    refreshOwed();
            }
            break;
        case midiOffTimer:
            mixer.midiActivity = 0;
            // The count is set before refreshOwed, as a tick that finds 0 returns without showing
            // anything, and the MIDI lamp would stay lit.
            mixer.refreshCount = 1;
            stopTimer(midiOffTimer);
            refreshOwed();
            break;
        case directBlinkTimer:
            imageButtonDIRECT->setToggleState(!imageButtonDIRECT->getToggleState(), dontSendNotification);
            if (--directBlinkCount > 0)
                break;
            stopTimer(directBlinkTimer);
            // Ends on the record whatever phase the blink was in, since clicks and updatePanel may
            // have set the button meanwhile.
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
            // The reader sets this count from its own thread, so it is atomic. Unlike the blink
            // above, the flash leaves HP34 alone.
            if (--outputFlashCount > 0)
                break;
            stopTimer(outputFlashTimer);
            imageButtonOUTPUT->setToggleState(mixer.outputMonitor != 0, dontSendNotification);
            break;
        case firmwareCheckTimer:
            // Stopped before the dialog opens, because the dialog's modal loop keeps delivering
            // timer callbacks.
            stopTimer(firmwareCheckTimer);
            // A major version of 0 means the device has not reported yet, so the check is tried
            // again in 3 s; once a version is known it is not started again here.
            if (mixer.firmwareMajor == 0)
                startTimer(firmwareCheckTimer, firmwareCheckMs);
            else if (q480::firmware::isFirmwareMismatch(mixer.firmwareMajor, mixer.firmwareMinor))
            {
                showUpdateDialog();
                menuItemsChanged();
            }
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
        // A further click restarts the delay, so the panel comes up 500 ms after the last one.
        startTimer(showPanelTimer, showPanelDelayMs);
        saveMixerProperties();
    }
}

// Each owed refresh shows the record once: a count of 2 updates the panel on two ticks. When the
// count reaches 0 with the firmware still unknown, the version is requested again.
void MainComponent::refreshTick()
{
    if (mixer.refreshCount == 0)
        return;
    updatePanel();
    mixer.refreshCount = mixer.refreshCount - 1;
    if (mixer.refreshCount == 0 && mixer.firmwareMajor == 0)
        sendCommand(deviceOpenFlag, hid::firmwareVersion, 0);
}

void MainComponent::immediateRefreshTick()
{
    // Only while the timer the tick belongs to runs: a removal in between
    // stopped it and cleared what is owed. The arrival flash suppression
    // counts the timer's own ticks only.
    if (!isTimerRunning(refreshTimer))
        return;
    refreshTick();
    // Paints at once what the refresh marked as changed instead of waiting for the next paint;
    // there is no peer while the panel is in no window.
    if (auto* peer = getPeer(); peer != nullptr && isShowing())
        peer->performAnyPendingRepaintsNow();
}

void MainComponent::updatePanel()
{
    // Given the calling thread, the wait for the lock ends when that thread is told to stop, so a
    // message thread waiting for it to finish does not deadlock. On the message thread itself the
    // lock is granted directly.
    const MessageManagerLock lock(Thread::getCurrentThread());
    if (!lock.lockWasGained())
        return;

    if (mixer.firmwareMajor != 0)
        firmwareText = "v" + String(mixer.firmwareMajor) + "." + String(mixer.firmwareMinor);

    // The controls are set without notifications throughout, so that showing the record does not
    // send it back to the device.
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
    // This may cut into a running blink; the flips go on from here and the last tick settles the
    // button.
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

    // Must follow the two comparisons above: it copies the whole record into shownMixer, after
    // which no difference would be left to blink for.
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
    const auto* out = findMixerOutput(selection);
    // An unknown output shows the volume of word 0 and lights none of the output lamps.
    const int word = out != nullptr ? int(mixer.*out->volume->field) : 0;
    Q480masterSlider->setValue(-volumeWordToStep(word), dontSendNotification);
    setVolumeMasterLabel();
    shownMixer = mixer;
}

void MainComponent::setMUTE_UNMUTE_Button()
{
    if (isOutputMuted())
    {
        // Typing is locked while muted, in keeping with the knob, which sliderValueChanged ignores
        // then.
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
    // Double clicks on the knob or MUTE caption and the output click timer rely on this save.
    saveMixerProperties();
}
