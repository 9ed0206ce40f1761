// SPDX-License-Identifier: GPL-3.0-or-later
// Keys on the real panel, in a window, against the virtual Q480: each key
// sends the same bytes as the mouse action it stands for, Tab follows the
// panel's order, F10 opens the menus, and a disabled panel ignores keys.
#include "PresenceFixture.h"

#include <cmath>

using namespace juce;

namespace
{
struct Keyboard : PresenceFixture
{
    DocumentWindow window { "Q480 Control Panel", Colours::black, DocumentWindow::closeButton };

    void SetUp() override
    {
        startWithDevice();
        window.setContentNonOwned(panel.get(), true);
        window.setVisible(true);
        // The panel's start leaves the program in the background.
        ApplicationPresence::show();
        window.setVisible(true);
        window.toFront(true);
        ASSERT_TRUE(pumpUntil([&] { return panel->isShowing(); }));
        ASSERT_TRUE(pumpUntil([&] { return mixer().refreshCount == 0; }));
        takeReports();
    }

    void TearDown() override { window.clearContentComponent(); }

    // A key as the window system delivers it: to the focused control's
    // listeners first, then the control, then up the parents.
    bool press(Child c, const KeyPress& key)
    {
        auto& target = child(c);
        target.grabKeyboardFocus();
        return deliver(target, key);
    }

    static bool deliver(Component& target, const KeyPress& key)
    {
        for (auto* t = &target; t != nullptr; t = t->getParentComponent())
        {
            if (auto* peer = t->getPeer(); peer != nullptr && t == &peer->getComponent())
                return peer->handleKeyPress(key);
        }
        return false;
    }

    bool pressFocused(const KeyPress& key)
    {
        auto* focused = Component::getCurrentlyFocusedComponent();
        return focused != nullptr && deliver(*focused, key);
    }

    Component* focused() const { return Component::getCurrentlyFocusedComponent(); }

    static Report volume(int code, int step)
    {
        const auto w = VOLUME_LOOKUP_TABLE[size_t(step)];
        return { uint8_t(code), uint8_t(w >> 8), uint8_t(w & 0xFF) };
    }
};

const KeyPress enter(KeyPress::returnKey), space(KeyPress::spaceKey),
    shiftEnter(KeyPress::returnKey, ModifierKeys::shiftModifier, 0);

TEST_F(Keyboard, KnobKeysSendWhatTheSameTurnOfTheMouseSends)
{
    knob().setValue(-200, sendNotificationSync); // step 200 on outputs 1/2
    takeReports();
    struct Case
    {
        KeyPress key;
        int step; // where the knob ends
    };
    const Case cases[] = {
        { KeyPress(KeyPress::upKey), 199 },
        { KeyPress(KeyPress::rightKey), 198 },
        { KeyPress(KeyPress::downKey), 199 },
        { KeyPress(KeyPress::leftKey), 200 },
        { KeyPress(KeyPress::pageUpKey), 190 },
        { KeyPress(KeyPress::pageDownKey), 200 },
        { KeyPress(KeyPress::endKey), 0 },
        { KeyPress(KeyPress::upKey), 0 },
        { KeyPress(KeyPress::homeKey), 297 },
        { KeyPress(KeyPress::downKey), 297 },
    };
    for (const auto& c : cases)
    {
        const int before = (int) -knob().getValue();
        EXPECT_TRUE(press(masterSlider, c.key)) << c.key.getTextDescription();
        EXPECT_EQ(-knob().getValue(), c.step) << c.key.getTextDescription();
        const auto sent = takeReports();
        if (before == c.step)
            EXPECT_TRUE(sent.empty()) << "no turn, no command: " << c.key.getTextDescription();
        else
            EXPECT_EQ(sent, (std::vector<Report> { c.step < 297 ? volume(2, c.step) : Report { 2, 0x03, 0x00 } }))
                << c.key.getTextDescription();
    }

    // The mouse's rule for a muted output: the knob sends nothing.
    mixer().mute12 = 1;
    panel->updatePanel();
    takeReports();
    EXPECT_TRUE(press(masterSlider, KeyPress(KeyPress::pageUpKey)));
    EXPECT_TRUE(takeReports().empty());
    EXPECT_EQ(mixer().vol12, 0x0300);
}

TEST_F(Keyboard, ButtonKeysSendWhatClicksSend)
{
    struct Case
    {
        Child control;
        KeyPress key;
        std::vector<Report> sent; // after the click delay where there is one
    };
    // DIRECT's click first: its button toggles itself and its timer sends the
    // button's state 400 ms later, so a refresh in between (the device echoes
    // every command) would show the record again, for the mouse as for keys.
    // SetUp waited for the arrival's echoes; none is pending here.
    const Case cases[] = {
        { DIRECT, space, { { 14, 0, 1 } } },
        { PAD1, space, { { 6, 0, 1 } } },
        { PAD1, enter, { { 6, 0, 0 } } },
        { HPF1, enter, { { 8, 0, 1 } } },
        { PAD2, space, { { 7, 0, 1 } } },
        { HPF2, space, { { 9, 0, 1 } } },
        { DIRECT, shiftEnter, { { 17, 0, 1 } } },
        { OUTPUT, enter, { { 10, 0, 2 } } },
        { OUTPUT, shiftEnter, { { 15, 0, 1 } } },
        { masterSlider, shiftEnter, { { 13, 0, 1 } } },
        { MUTE_UNMUTE, enter, {} },
        { MUTE_UNMUTE, shiftEnter, { { 13, 0, 0 } } },
        { PAD1, shiftEnter, {} }, // PAD has no double-click action
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(press(c.control, c.key)) << c.control << " " << c.key.getTextDescription();
        // The single click's delay (400 ms), then the blinks, as for the mouse.
        ASSERT_TRUE(pumpUntil([&] { return !panel->isTimerRunning(outputClickTimer) && !panel->isTimerRunning(directClickTimer); }));
        EXPECT_EQ(takeReports(), c.sent) << c.control << " " << c.key.getTextDescription();
    }
    EXPECT_EQ(mixer().output, 2);
    EXPECT_EQ(mixer().outputMonitor, 1);
    EXPECT_EQ(mixer().directMonoStereo, 1);
}

TEST_F(Keyboard, TheVolumeBoxIsTypedInAsWithTheMouse)
{
    EXPECT_TRUE(press(volumeLabel, enter));
    auto* editor = label().getCurrentTextEditor();
    ASSERT_NE(editor, nullptr) << "Enter did not open the box for typing";
    editor->setText("50", false);
    EXPECT_TRUE(deliver(*editor, enter));
    // The editor tells the box asynchronously.
    EXPECT_TRUE(pumpUntil([&] { return label().getCurrentTextEditor() == nullptr; }));
    EXPECT_EQ(knob().getValue(), -148.0);
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 2, 0xB6, 0x00 } }));
}

TEST_F(Keyboard, TabFollowsThePanelsOrderAndWraps)
{
    // With the window focused and no control yet, Tab enters the panel.
    window.grabKeyboardFocus();
    const Child order[] = { PAD1, HPF1, PAD2, HPF2, DIRECT, OUTPUT, masterSlider, volumeLabel };
    for (auto c : order)
    {
        ASSERT_TRUE(pressFocused(KeyPress(KeyPress::tabKey))) << c;
        EXPECT_TRUE(child(c).hasKeyboardFocus(true)) << "expected " << c;
    }
    // MUTE is shown (and so reached) only while the output is muted.
    ASSERT_TRUE(pressFocused(KeyPress(KeyPress::tabKey)));
    EXPECT_TRUE(child(PAD1).hasKeyboardFocus(false)) << "Tab did not wrap";
    ASSERT_TRUE(pressFocused(KeyPress(KeyPress::tabKey, ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE(child(volumeLabel).hasKeyboardFocus(true));

    mixer().mute12 = 1;
    panel->updatePanel(); // the volume box is not editable now: skipped
    child(masterSlider).grabKeyboardFocus();
    ASSERT_TRUE(pressFocused(KeyPress(KeyPress::tabKey)));
    EXPECT_TRUE(child(MUTE_UNMUTE).hasKeyboardFocus(false));

    // Lamps and meters never take focus.
    for (auto c : { MONO, STEREO, MUTE, MUTE12, OUT1, OUTHP, MIDI, V48, POWER, meterIn1 })
        EXPECT_FALSE(child(c).getWantsKeyboardFocus()) << c;
}

TEST_F(Keyboard, TheFocusedControlIsMarked)
{
    // The pixel in the middle of the edge just above a control.
    auto edgeOf = [&](Child c) {
        const auto shot = panel->createComponentSnapshot(child(c).getBounds().expanded(3));
        return shot.getPixelAt(shot.getWidth() / 2, 1);
    };
    // The mark's green on the edge of the control; it moves on the message loop.
    auto marked = [&](Child c) { return edgeOf(c).getGreen() == 0xe2; };
    const auto unfocused = edgeOf(PAD1);
    child(PAD1).grabKeyboardFocus();
    EXPECT_TRUE(pumpUntil([&] { return marked(PAD1); })) << "no mark";
    EXPECT_NE(unfocused, edgeOf(PAD1));

    // Tab moves the mark along (the focus moves between two children).
    ASSERT_TRUE(pressFocused(KeyPress(KeyPress::tabKey)));
    EXPECT_TRUE(pumpUntil([&] { return marked(HPF1); })) << "the mark did not follow";
    EXPECT_EQ(edgeOf(PAD1), unfocused) << "the mark stayed behind";
}

// Whether the panel's menu bar has a menu open, as the bar itself tells its
// model's listeners (after the menu has gone, from the message loop).
struct MenuBarActivity : MenuBarModel::Listener
{
    explicit MenuBarActivity(MenuBarModel& m) : model(m) { model.addListener(this); }
    ~MenuBarActivity() override { model.removeListener(this); }
    void menuBarItemsChanged(MenuBarModel*) override {}
    void menuCommandInvoked(MenuBarModel*, const ApplicationCommandTarget::InvocationInfo&) override {}
    void menuBarActivated(MenuBarModel*, bool isActive) override { active = isActive; }
    MenuBarModel& model;
    bool active = false;
};

TEST_F(Keyboard, F10OpensTheFirstMenuArrowsMoveEnterPicksEscapeCloses)
{
    MenuBarActivity bar(*panel);
    child(PAD1).grabKeyboardFocus();
    ASSERT_TRUE(pressFocused(KeyPress(KeyPress::F10Key)));
    ASSERT_TRUE(pumpUntil([] { return Component::getCurrentlyModalComponent() != nullptr; })) << "no menu opened";
    EXPECT_TRUE(bar.active);
    // Keys reach the open menu, which is modal.
    EXPECT_TRUE(deliver(window, KeyPress(KeyPress::escapeKey)));
    ASSERT_TRUE(pumpUntil([&] { return Component::getCurrentlyModalComponent() == nullptr && !bar.active; }))
        << "still open";

    // File's first item is "Always on Top".
    ASSERT_FALSE(window.isAlwaysOnTop());
    ASSERT_TRUE(pumpUntil([&] { return focused() != nullptr; })) << "the focus did not come back";
    ASSERT_TRUE(pressFocused(KeyPress(KeyPress::F10Key)));
    ASSERT_TRUE(pumpUntil([] { return Component::getCurrentlyModalComponent() != nullptr; }));
    deliver(window, KeyPress(KeyPress::downKey));
    deliver(window, KeyPress(KeyPress::returnKey));
    ASSERT_TRUE(pumpUntil([&] { return window.isAlwaysOnTop(); })) << "Enter did not pick the item";
    EXPECT_EQ(Component::getCurrentlyModalComponent(), nullptr);
}

TEST_F(Keyboard, EveryControlHasATitleDescriptionAndValue)
{
    for (auto c : { PAD1, HPF1, PAD2, HPF2, DIRECT, OUTPUT, masterSlider, volumeLabel, MUTE_UNMUTE })
    {
        auto* handler = child(c).getAccessibilityHandler();
        ASSERT_NE(handler, nullptr) << c;
        EXPECT_TRUE(handler->getTitle().isNotEmpty()) << c;
        EXPECT_TRUE(handler->getDescription().isNotEmpty()) << c;
        auto* value = handler->getValueInterface();
        ASSERT_NE(value, nullptr) << c;
        EXPECT_TRUE(value->getCurrentValueAsString().isNotEmpty()) << c;
    }
    EXPECT_EQ(child(OUTPUT).getAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(), "Outputs 1+2");
    EXPECT_EQ(child(masterSlider).getAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(),
              label().getText() + " %");
}

// Assistive technology reads the knob as the volume box's percent and sets it
// in percent: a set is the turn of the knob that typing the percent makes.
TEST_F(Keyboard, TheKnobIsReadAndSetInPercentAsTheVolumeBoxShows)
{
    auto* value = child(masterSlider).getAccessibilityHandler()->getValueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->getRange().getMinimumValue(), 0.0);
    EXPECT_EQ(value->getRange().getMaximumValue(), 100.0);
    EXPECT_EQ(value->getCurrentValue(), label().getText().getDoubleValue());

    value->setValue(50);
    EXPECT_EQ(knob().getValue(), -148.0);
    EXPECT_EQ(takeReports(), (std::vector<Report> { { 2, 0xB6, 0x00 } }));
    EXPECT_EQ(label().getText(), "50");
    EXPECT_EQ(value->getCurrentValue(), 50.0);

    value->setValueAsString("33 %");
    EXPECT_EQ(label().getText(), "33");
    EXPECT_EQ(takeReports(), (std::vector<Report> { volume(2, 199) }));
    for (const char* text : { "", "abc", "-5", "1e2", "50.5" })
        value->setValueAsString(text);
    value->setValue(std::nan(""));
    EXPECT_TRUE(takeReports().empty()) << "a text that is no whole percent, or no number, turns nothing";
    EXPECT_EQ(label().getText(), "33");
}

TEST_F(Keyboard, ADisabledPanelIgnoresKeys)
{
    child(PAD1).grabKeyboardFocus();
    device.unplug();
    ASSERT_TRUE(pumpUntil([&] { return !panel->isEnabled(); }));
    takeReports();
    for (auto c : { PAD1, OUTPUT, masterSlider })
        for (const auto& key : { space, enter, shiftEnter, KeyPress(KeyPress::upKey), KeyPress(KeyPress::F10Key) })
            deliver(child(c), key);
    pump(500);
    EXPECT_TRUE(takeReports().empty());
    EXPECT_EQ(focused() == nullptr || !panel->isParentOf(focused()), true) << "a disabled control kept the focus";
}
} // namespace
