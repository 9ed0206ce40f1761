// SPDX-License-Identifier: GPL-3.0-or-later
// The panel without a mouse: the focus order, the keys of each control, F10
// for the menus, the focus mark, and what assistive technology reads.
//
// Keys reach the panel's key router before the control's own handling, so a
// key does exactly what the matching mouse action does (MainComponentController.cpp)
// and nothing else. Message thread.
#include "MainComponent.h"
#include "PanelImageButton.h"
#include "VolumeScale.h"

using namespace juce;

namespace
{
// Knob keys: how many steps, or to which end.
constexpr int pageSteps = 10;

// The mark around the focused control: the volume box's editing green.
const Colour focusMarkColour(0xff07e207);

// A field's value as the panel's texts read it: "Outputs 1+2", "On",
// "mono"; `none` for a value without a word (an output selection past 2).
String valueLabel(MixerField VELTRIX_MIXER::*field, int32_t value, const char* none = "None")
{
    const auto* word = shownMixerWord(*findMixerKey(field), value);
    return word != nullptr ? String(word->label) : String(none);
}

// Hears every change of the keyboard focus (message thread).
class FocusWatch : public FocusChangeListener
{
public:
    explicit FocusWatch(std::function<void()> f) : changed(std::move(f)) {}
    void globalFocusChanged(Component*) override { changed(); }

private:
    std::function<void()> changed;
};

// Hands every key of the controls and the window to handleKey, before the
// control's own handling.
class KeyRouter : public KeyListener
{
public:
    explicit KeyRouter(std::function<bool(const KeyPress&, Component*)> h) : handle(std::move(h)) {}
    bool keyPressed(const KeyPress& key, Component* origin) override { return handle(key, origin); }

private:
    std::function<bool(const KeyPress&, Component*)> handle;
};
} // namespace

std::vector<Component*> MainComponent::keyboardFocusOrder() const
{
    return { imageButtonPAD1.get(), imageButtonHPF1.get(), imageButtonPAD2.get(),
             imageButtonHPF2.get(), imageButtonDIRECT.get(), imageButtonOUTPUT.get(),
             Q480masterSlider.get(), labelMasterVolume.get(), imageButtonMUTE_UNMUTE.get() };
}

void MainComponent::setUpKeyboardAndAccessibility()
{
    focusWatch = std::make_unique<FocusWatch>([this] { updateFocusMark(); });
    Desktop::getInstance().addFocusChangeListener(focusWatch.get());
    keyRouter = std::make_unique<KeyRouter>([this](const KeyPress& k, Component* c) { return handleKey(k, c); });
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);

    // Only the controls of the order take focus; lamps and meters never do.
    const auto order = keyboardFocusOrder();
    for (auto* child : getChildren())
        if (std::find(order.begin(), order.end(), child) == order.end())
            child->setWantsKeyboardFocus(false);
    int position = 1;
    for (auto* c : order)
    {
        c->setExplicitFocusOrder(position++);
        // Focus comes from the keyboard only, so the mark never shows after a
        // mouse click and the mouse's look is unchanged.
        c->setMouseClickGrabsKeyboardFocus(false);
        c->addKeyListener(keyRouter.get());
        if (c != labelMasterVolume.get()) // the box takes focus while it is editable
            c->setWantsKeyboardFocus(true);
    }

    struct Text
    {
        Component* control;
        const char* title;
        const char* description;
    };
    const Text texts[] = {
        { imageButtonPAD1.get(), "PAD channel 1", "Lowers the level of input 1. Space or Enter switches it." },
        { imageButtonHPF1.get(), "High-pass channel 1", "High-pass filter of input 1. Space or Enter switches it." },
        { imageButtonPAD2.get(), "PAD channel 2", "Lowers the level of input 2. Space or Enter switches it." },
        { imageButtonHPF2.get(), "High-pass channel 2", "High-pass filter of input 2. Space or Enter switches it." },
        { imageButtonDIRECT.get(), "DIRECT",
          "Direct monitoring of the inputs. Space or Enter switches it; Shift+Enter chooses mono or stereo." },
        { imageButtonOUTPUT.get(), "OUTPUT",
          "The output the knob sets. Space or Enter selects the next one; Shift+Enter lets the headphones "
          "monitor outputs 3+4." },
        { Q480masterSlider.get(), "Volume",
          "Volume of the selected output. Up and Right one step louder, Down and Left one step softer, Page Up "
          "and Page Down ten steps, Home silent, End full; Shift+Enter mutes or unmutes." },
        { labelMasterVolume.get(), "Volume percent",
          "Volume of the selected output in percent; Space or Enter edits it, Enter sets it." },
        { imageButtonMUTE_UNMUTE.get(), "MUTE", "The selected output is muted; Shift+Enter unmutes it." },
    };
    for (const auto& t : texts)
    {
        t.control->setTitle(t.title);
        t.control->setDescription(t.description);
    }

    // The lamps and meters: read-only, read with their state.
    const Text lamps[] = {
        { imageButtonPOWER.get(), "POWER", "The device is on." },
        { imageButton48V.get(), "+48v", "Phantom power is on." },
        { imageButtonMIDI.get(), "MIDI", "MIDI activity." },
        { imageButtonMUTE.get(), "MUTE lamp", "An output is muted." },
        { imageButtonMUTE12.get(), "Outputs 1+2 muted", "" },
        { imageButtonMUTEHP.get(), "Headphones muted", "" },
        { imageButtonMUTE34.get(), "Outputs 3+4 muted", "" },
        { imageButtonOUT1.get(), "Output 1", "The knob sets this output." },
        { imageButtonOUT2.get(), "Output 2", "The knob sets this output." },
        { imageButtonOUT3.get(), "Output 3", "The knob sets this output." },
        { imageButtonOUT4.get(), "Output 4", "The knob sets this output." },
        { imageButtonOUTHP.get(), "Headphones output", "The knob sets the headphones." },
        { imageButtonMONO.get(), "Mono", "Direct monitoring in mono." },
        { imageButtonSTEREO.get(), "Stereo", "Direct monitoring in stereo." },
        { imageButtonHP34.get(), "Headphones monitor 3+4", "" },
    };
    for (const auto& t : lamps)
    {
        t.control->setTitle(t.title);
        t.control->setDescription(t.description);
        static_cast<PanelImageButton&>(*t.control).accessibleLamp = true;
        t.control->invalidateAccessibilityHandler();
    }
    const Text meters[] = {
        { levelMeterIn1.get(), "Input 1 level", "Lit lamps of the input 1 meter, of 6." },
        { levelMeterIn2.get(), "Input 2 level", "Lit lamps of the input 2 meter, of 6." },
        { levelMeterOutL.get(), "Output left level", "Lit lamps of the left output meter, of 6." },
        { levelMeterOutR.get(), "Output right level", "Lit lamps of the right output meter, of 6." },
    };
    for (const auto& t : meters)
    {
        t.control->setTitle(t.title);
        t.control->setDescription(t.description);
    }

    auto& output = static_cast<PanelImageButton&>(*imageButtonOUTPUT);
    output.accessibleValue = [this] {
        return valueLabel(&VELTRIX_MIXER::output, mixer.output)
               + (mixer.outputMonitor != 0 ? ", headphones monitor 3+4" : "");
    };
    output.accessiblePress = [this] { keyboardClick(imageButtonOUTPUT.get()); };
    auto& direct = static_cast<PanelImageButton&>(*imageButtonDIRECT);
    direct.accessibleValue = [this] {
        return valueLabel(&VELTRIX_MIXER::direct, mixer.direct) + ", "
               + valueLabel(&VELTRIX_MIXER::directMonoStereo, mixer.directMonoStereo);
    };
    direct.accessiblePress = [this] { keyboardClick(imageButtonDIRECT.get()); };
    auto& mute = static_cast<PanelImageButton&>(*imageButtonMUTE_UNMUTE);
    mute.accessibleValue = [this] { return isOutputMuted() ? String("Muted") : String("Not muted"); };
    mute.accessiblePress = [] {}; // a single click does nothing here either
    Q480masterSlider->textFromValueFunction = [](double value) { return String(percentOfKnob(value)) + " %"; };
}

void MainComponent::tearDownKeyboard()
{
    Desktop::getInstance().removeFocusChangeListener(focusWatch.get());
    for (auto* c : keyboardFocusOrder())
        if (c != nullptr)
            c->removeKeyListener(keyRouter.get());
    if (auto* top = keyTopLevel.getComponent())
        top->removeKeyListener(keyRouter.get());
    keyTopLevel = nullptr;
}

void MainComponent::parentHierarchyChanged()
{
    // The window holds the focus until a control has it: Tab and F10 reach
    // the panel through it.
    auto* top = getTopLevelComponent();
    if (top == keyTopLevel.getComponent() || keyRouter == nullptr)
        return;
    if (auto* old = keyTopLevel.getComponent())
        old->removeKeyListener(keyRouter.get());
    keyTopLevel = top != this ? top : nullptr;
    if (auto* now = keyTopLevel.getComponent())
        now->addKeyListener(keyRouter.get());
}

Component* MainComponent::focusedControl() const
{
    for (auto* c : keyboardFocusOrder())
        if (c->hasKeyboardFocus(true))
            return c;
    return nullptr;
}

void MainComponent::moveFocus(bool forwards)
{
    std::vector<Component*> focusable;
    for (auto* c : keyboardFocusOrder())
        if (c->isShowing() && c->isEnabled() && c->getWantsKeyboardFocus())
            focusable.push_back(c);
    if (focusable.empty())
        return;
    const auto n = (int) focusable.size();
    const auto at = std::find(focusable.begin(), focusable.end(), focusedControl());
    int next = forwards ? 0 : n - 1;
    if (at != focusable.end())
        next = ((int) (at - focusable.begin()) + (forwards ? 1 : -1) + n) % n;
    focusable[(size_t) next]->grabKeyboardFocus();
}

bool MainComponent::handleKey(const KeyPress& key, Component* origin)
{
    // Quit works with or without a device, as the menu item does.
    if (isQuitKey(key))
    {
        quitProgram();
        return true;
    }
    // A disabled panel (no device) does nothing, as it does for the mouse.
    if (!isEnabled())
        return false;

    if (key == KeyPress(KeyPress::F10Key))
    {
        if (menuBar->isEnabled())
            menuBar->showMenu(0);
        return true;
    }

    const bool shift = key.getModifiers().isShiftDown();
    if (key.getKeyCode() == KeyPress::tabKey && !key.getModifiers().isCtrlDown() && !key.getModifiers().isAltDown())
    {
        moveFocus(!shift);
        return true;
    }

    const auto order = keyboardFocusOrder();
    if (std::find(order.begin(), order.end(), origin) == order.end() || !origin->isEnabled())
        return false; // the window: only Tab and F10

    const bool enter = key.getKeyCode() == KeyPress::returnKey;
    const bool space = key.getKeyCode() == KeyPress::spaceKey;
    const bool plain = !key.getModifiers().isAnyModifierKeyDown();
    if (enter && shift)
        return keyboardDoubleClick(origin);

    if (origin == Q480masterSlider.get())
    {
        if (!plain)
            return false;
        const double value = Q480masterSlider->getValue();
        const double lowest = Q480masterSlider->getMinimum(), highest = Q480masterSlider->getMaximum();
        const int code = key.getKeyCode();
        double target;
        if (code == KeyPress::upKey || code == KeyPress::rightKey)
            target = value + 1;
        else if (code == KeyPress::downKey || code == KeyPress::leftKey)
            target = value - 1;
        else if (code == KeyPress::pageUpKey)
            target = value + pageSteps;
        else if (code == KeyPress::pageDownKey)
            target = value - pageSteps;
        else if (code == KeyPress::homeKey)
            target = lowest;
        else if (code == KeyPress::endKey)
            target = highest;
        else
            return false;
        // As a mouse turn of that many steps: one change, one command.
        Q480masterSlider->setValue(jlimit(lowest, highest, target), sendNotificationSync);
        return true;
    }

    if (origin == labelMasterVolume.get())
    {
        if ((enter || space) && plain && labelMasterVolume->isEditableOnSingleClick())
        {
            labelMasterVolume->showEditor();
            return true;
        }
        return false;
    }

    if ((enter || space) && plain)
        return keyboardClick(origin);
    return false;
}

void MainComponent::focusOfChildComponentChanged(FocusChangeType)
{
    updateFocusMark();
}

// Also called for every focus change anywhere (the framework tells the parent
// only when focus enters or leaves its children, not when it moves between
// two of them).
void MainComponent::updateFocusMark()
{
    auto* now = focusedControl();
    if (now == markedControl.getComponent())
        return;
    const auto area = [](Component* c) { return c->getBounds().expanded(4); };
    if (auto* old = markedControl.getComponent())
        repaint(area(old));
    markedControl = now;
    if (now != nullptr)
        repaint(area(now));
}

void MainComponent::paintOverChildren(Graphics& g)
{
    if (auto* c = markedControl.getComponent())
    {
        g.setColour(focusMarkColour);
        g.drawRoundedRectangle(c->getBounds().toFloat().expanded(2.0f), 4.0f, 2.0f);
    }
}
