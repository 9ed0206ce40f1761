// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's construction and layout: controls in their order with their
// settings, bounds at two sizes, the choice of picture set, the lamps' cut-outs
// and the state right after construction. Headless.
#include <gtest/gtest.h>
#include "MainComponent.h"
#include "MainComponentLayout.h"
#include "PanelBinaryData.h"
#include "PanelTestSupport.h"
#include "Waiting.h"
#include "KPXSystemTrayIconComponent.h"
#include "platform/virtual/StatusItem_virtual.h"

using namespace juce;

namespace
{
// Builds a whole MainComponent for each fixture test and compares it with expected tables and with
// pictures worked out from the embedded data. The Child indices tie the checks together: a number
// finds a child in the panel's stacking order and, less one, its row in controlTable(). Picture
// tests size the panel first, since its size decides the picture set and the cut-outs, then draw a
// control and count differing pixels. The status item tests switch on a virtual host, build a
// panel of their own, wait with pumpUntil and reset the virtual area at the end.
struct Panel : ::testing::Test
{
    // Declared before panel, so it is in place before the panel is constructed and outlives it.
    PrivateHome home;
    MainComponent panel { false };

    // The index must lie below childCount: getChildComponent gives null outside the range. It also
    // relies on the stacking order that the first test checks.
    Component& child(Child c) { return *panel.getChildComponent((int) c); }
    // The cast is to a reference, so a child of another type throws std::bad_cast and fails the
    // test.
    ImageButton& button(Child c) { return dynamic_cast<ImageButton&>(child(c)); }
};

// ImageCache may hand out the same shared pixels for the same bytes, so callers only read the
// result.
Image decode(const char* data, int size) { return ImageCache::getFromMemory(data, size); }

// What the panel's background should look like: black, then the picture
// scaled to the panel's size.
Image backgroundFrom(const Image& picture, int width, int height)
{
    Image img(Image::ARGB, width, height, true);
    Graphics g(img);
    // Black goes down first, so that transparent parts of the picture come out black and opaque,
    // not see-through.
    g.fillAll(Colours::black);
    g.drawImageAt(picture.rescaled(width, height, Graphics::highResamplingQuality), 0, 0);
    return img;
}

// Draws the component with its children at its own origin. The image starts transparent, so the
// alpha read back tells how strongly the control was painted; false as the last argument keeps the
// component's own alpha in effect.
Image render(Component& c)
{
    Image img(Image::ARGB, c.getWidth(), c.getHeight(), true);
    Graphics g(img);
    c.paintEntireComponent(g, false);
    return img;
}

// Number of pixels whose colour differs by more than tolerance in any channel.
int differingPixels(const Image& a, const Image& b, int tolerance = 0)
{
    // Walks the area of a alone. Outside b, getPixelAt gives transparent black, so a smaller b
    // differs wherever a is opaque there, while surplus pixels of a larger b go unseen.
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            const int d = jmax(std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                               std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha()));
            // The limit itself still passes: with tolerance 2 a channel may be off by 2, and 3
            // counts the pixel once, however many channels differ.
            n += d > tolerance ? 1 : 0;
        }
    return n;
}
} // namespace

TEST_F(Panel, CreatesEveryControlOfTheTableInStackingOrder)
{
    using Kind = MainComponent::ControlKind;
    // Asserted, not just expected, because child() dereferences the result for the indices used
    // below.
    ASSERT_EQ(panel.getNumChildComponents(), (int) childCount);
    EXPECT_NE(dynamic_cast<MenuBarComponent*>(&child(menuBar)), nullptr);
    const auto& table = MainComponent::controlTable();
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        auto& c = child(childOf(i));
        // The row's control must be the very object at that place in the stacking order, so table
        // order and child order cannot drift apart.
        EXPECT_EQ(&c, panel.control(row)) << row.name << " " << i;
        EXPECT_TRUE(c.isVisible()) << i;
        if (auto* b = dynamic_cast<ImageButton*>(&c))
        {
            EXPECT_EQ(b->getName(), &c == &child(MUTE_UNMUTE) ? "imageButtonMUTE_UNMUTE" : "new button") << i;
            EXPECT_EQ(b->getButtonText(), "B1") << i;
        }
        switch (row.kind)
        {
            case Kind::switchButton:
            case Kind::timedToggle:
            case Kind::button:
            case Kind::lamp:
            {
                // Cast again, and asserted: the block above skips a child that is no ImageButton
                // without a word, so a row of a button kind with the wrong control is caught only
                // here.
                auto* b = dynamic_cast<ImageButton*>(&c);
                ASSERT_NE(b, nullptr) << i;
                // A click toggles the switches and DIRECT; the others show a
                // state the panel sets.
                EXPECT_EQ(b->getClickingTogglesState(), row.kind == Kind::switchButton || row.kind == Kind::timedToggle) << i;
                break;
            }
            case Kind::knob: EXPECT_NE(dynamic_cast<Slider*>(&c), nullptr) << i; break;
            case Kind::volumeLabel: EXPECT_NE(dynamic_cast<Label*>(&c), nullptr) << i; break;
            case Kind::meter: EXPECT_NE(dynamic_cast<LevelMeter*>(&c), nullptr) << i; break;
        }
    }
    // The named children are the table's.
    for (auto [c, kind] : { std::pair { PAD1, Kind::switchButton }, { HPF2, Kind::switchButton }, { DIRECT, Kind::timedToggle }, { OUTPUT, Kind::button }, { HP34, Kind::button }, { MUTE_UNMUTE, Kind::button }, { MONO, Kind::lamp }, { POWER, Kind::lamp }, { masterSlider, Kind::knob }, { volumeLabel, Kind::volumeLabel }, { meterOutR, Kind::meter } })
        EXPECT_EQ(table[size_t(c - 1)].kind, kind) << c;

    auto& knob = dynamic_cast<Slider&>(child(masterSlider));
    EXPECT_EQ(knob.getName(), "Q480masterSlider");
    EXPECT_EQ(knob.getSliderStyle(), Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(knob.getTextBoxPosition(), Slider::NoTextBox);
    // With the interval of 1 this gives 298 positions, both ends included.
    EXPECT_EQ(knob.getMinimum(), -297.0);
    EXPECT_EQ(knob.getMaximum(), 0.0);
    EXPECT_EQ(knob.getInterval(), 1.0);
    // getLookAndFeel falls back to the parents when none is set on the component itself, so this
    // holds for an inherited one too.
    EXPECT_NE(dynamic_cast<Q480LookAndFeel*>(&knob.getLookAndFeel()), nullptr);

    auto& label = dynamic_cast<Label&>(child(volumeLabel));
    EXPECT_EQ(label.getName(), "labelMasterVolume");
    EXPECT_TRUE(label.getText().isEmpty());
    EXPECT_TRUE(label.isEditableOnSingleClick());
    EXPECT_TRUE(label.isEditableOnDoubleClick());
    // Leaving the field by clicking elsewhere keeps the typed text as an edit, not only the return
    // key.
    EXPECT_FALSE(label.doesLossOfFocusDiscardChanges());
    EXPECT_EQ(label.getJustificationType(), Justification::centred);
    EXPECT_EQ(label.findColour(Label::backgroundWhenEditingColourId), Colour(0xff07e207));
    EXPECT_NE(dynamic_cast<Q480LookAndFeel*>(&label.getLookAndFeel()), nullptr);

    // The meters read the live record; it starts at zero.
    for (auto m : { meterIn1, meterIn2, meterOutL, meterOutR })
    {
        auto& meter = dynamic_cast<LevelMeter&>(child(m));
        // Asserted because the next line reads through the pointer.
        ASSERT_NE(meter.levelSource, nullptr);
        EXPECT_EQ(meter.levelSource->load(), 0);
    }
}

TEST_F(Panel, EveryControlIsDisabledAfterConstruction)
{
    EXPECT_FALSE(panel.isEnabled());
    for (int i = menuBar; i < childCount; ++i)
    {
        auto& c = *panel.getChildComponent(i);
        // Disabled in its own right, not only through the disabled panel.
        EXPECT_FALSE(c.isEnabled()) << i;
        // isEnabled() answers false whenever a parent is disabled, so the check above would pass
        // for a child whose own flag is on. Enabling the panel for a moment uncovers that flag.
        panel.setEnabled(true);
        EXPECT_FALSE(c.isEnabled()) << i;
        // Back to the state after construction, so the next child meets the same conditions.
        panel.setEnabled(false);
        if (auto* b = dynamic_cast<Button*>(&c))
        {
            EXPECT_FALSE(b->getToggleState()) << i;
        }
    }
    EXPECT_TRUE(child(MUTE_UNMUTE).isVisible());
}

TEST_F(Panel, BoundsAtFullSizeFollowTheLayoutTable)
{
    panel.setSize(770, 641);
    // Written out as literal pixels, not worked out with the panel's own layout code, so a slip in
    // that code cannot hide in the expectation.
    const std::pair<Child, Rectangle<int>> expected[] = {
        { PAD1, { 95, 413, 110, 76 } },
        { PAD2, { 240, 413, 111, 76 } },
        { HPF1, { 94, 520, 114, 76 } },
        { HPF2, { 237, 520, 114, 76 } },
        { DIRECT, { 420, 261, 110, 76 } },
        { HP34, { 594, 339, 52, 22 } },
        { OUTPUT, { 563, 261, 111, 76 } },
        { masterSlider, { 433, 392, 227, 226 } },
        { volumeLabel, { 529, 574, 37, 17 } },
        { MONO, { 433, 341, 36, 19 } },
        { STEREO, { 477, 340, 39, 19 } },
        { MUTE, { 368, 165, 33, 15 } },
        { MUTE12, { 349, 185, 20, 13 } },
        { MUTEHP, { 375, 182, 18, 16 } },
        { MUTE34, { 398, 185, 22, 13 } },
        { OUT1, { 467, 206, 9, 14 } },
        { OUT2, { 615, 206, 9, 14 } },
        { OUTHP, { 540, 202, 28, 20 } },
        { OUT3, { 487, 206, 10, 14 } },
        { OUT4, { 633, 206, 11, 14 } },
        { MIDI, { 368, 131, 31, 17 } },
        { V48, { 364, 108, 39, 17 } },
        { POWER, { 359, 74, 49, 21 } },
        { MUTE_UNMUTE, { 504, 489, 82, 19 } },
        { meterIn1, { 125, 77, 33, 125 } },
        { meterIn2, { 272, 77, 33, 125 } },
        { meterOutL, { 466, 77, 33, 125 } },
        { meterOutR, { 613, 77, 33, 125 } },
    };
    for (const auto& [c, bounds] : expected)
        EXPECT_EQ(child(c).getBounds(), bounds) << "child " << c;

    // A full sweep of the knob is one panel height of mouse travel.
    panel.setSize(560, 466);
    EXPECT_EQ(child(PAD1).getBounds(), Rectangle<int>(69, 300, 80, 55));
    // Neither rounding nor truncating the full-size figures gives these numbers: x is 125 * 560 /
    // 770 = 90.9, expected as 91, but the height is 125 * 466 / 641 = 90.87, expected as 90. Keep
    // them as literals.
    EXPECT_EQ(child(meterIn1).getBounds(), Rectangle<int>(91, 56, 24, 90));
}

TEST(PanelLayout, PictureSetIsChosenByWidthAlone)
{
    using PanelLayout::PictureSet;
    // Both sides of each limit: medium runs from 570 to 610 inclusive. 1 and 4000 show that the
    // small and large sets have no further limit at these extremes.
    const std::pair<int, PictureSet> cases[] = {
        { 1, PictureSet::small },
        { 560, PictureSet::small },
        { 569, PictureSet::small },
        { 570, PictureSet::medium },
        { 610, PictureSet::medium },
        { 611, PictureSet::large },
        { 770, PictureSet::large },
        { 4000, PictureSet::large },
    };
    for (auto [width, set] : cases)
        EXPECT_EQ(PanelLayout::pictureSetForWidth(width), set) << width;
}

TEST(PanelLayout, PicturesScaleToTheExactSizeAndBadBytesGiveNothing)
{
    using namespace KPXBIN;
    const char garbage[] = "not a picture in any format the framework reads";
    struct Case
    {
        const void* data;
        int size, width, height;
        bool valid;
    };
    // The last four rows must give an invalid image and not crash: a width of 0, bytes no decoder
    // takes, good data with length 0, and a null pointer with a length of 100.
    const Case cases[] = {
        { temp_binary_data_1, temp_binary_data_1Size, 610, 508, true }, // its own size
        { temp_binary_data_2, temp_binary_data_2Size, 700, 583, true }, // scaled down
        { temp_binary_data_0, temp_binary_data_0Size, 569, 700, true }, // up, another ratio
        { temp_binary_data_1, temp_binary_data_1Size, 0, 508, false },
        { garbage, (int) sizeof garbage, 610, 508, false },
        { temp_binary_data_1, 0, 610, 508, false },
        { nullptr, 100, 610, 508, false },
    };
    for (const auto& c : cases)
    {
        const Image img = PanelLayout::scaledPicture(c.data, c.size, c.width, c.height);
        EXPECT_EQ(img.isValid(), c.valid) << c.width << " x " << c.height;
        if (c.valid)
        {
            // Exact in both directions: 569 x 700 is stretched, not fitted with the ratio kept.
            EXPECT_EQ(img.getBounds(), Rectangle<int>(c.width, c.height));
        }
    }

    // A lamp cut from a picture that did not decode draws nothing.
    ImageButton lamp;
    lamp.setSize(40, 20);
    // Clipping a null image gives a null image again, which is what the lamp then holds for all
    // its states.
    const Image none = Image().getClippedImage({ 0, 0, 40, 20 });
    lamp.setImages(false, true, true, none, 1.0f, {}, none, 1.0f, {}, none, 1.0f, {}, 0.0f);
    // Toggled on, so that the lamp asks for its down image, the one used for lit.
    lamp.setToggleState(true, dontSendNotification);
    EXPECT_EQ(render(lamp).getPixelAt(20, 10).getAlpha(), 0);
}

TEST_F(Panel, PaintsTheChosenDarkPictureScaledToTheExactSize)
{
    using namespace KPXBIN;
    // In the order small, medium, large, so that Case::set below indexes it.
    const Image dark[] = { decode(temp_binary_data_0, temp_binary_data_0Size),
                           decode(temp_binary_data_1, temp_binary_data_1Size),
                           decode(temp_binary_data_2, temp_binary_data_2Size) };
    struct Case
    {
        int width, height, set;
    };
    // Heights that do not match the width's ratio: only the width chooses.
    for (const Case c : { Case { 569, 500, 0 }, Case { 570, 400, 1 }, Case { 610, 508, 1 }, Case { 611, 466, 2 } })
    {
        panel.setSize(c.width, c.height);
        Image painted(Image::ARGB, c.width, c.height, true);
        {
            Graphics g(painted);
            // paint alone, without the children, so no control covers the background being
            // compared.
            panel.paint(g);
        }
        // Resampling may round a channel differently by a step or two.
        EXPECT_EQ(differingPixels(painted, backgroundFrom(dark[c.set], c.width, c.height), 2), 0)
            << c.width << " x " << c.height;
        // The set across the nearer limit: 570 is compared with small, 610 with large, and 569 and
        // 611 with medium.
        const int neighbour = c.set == 1 ? (c.width == 570 ? 0 : 2) : 1;
        // Shows that the comparison can tell the sets apart; were two sets alike, the zero above
        // would prove nothing about the choice.
        EXPECT_GT(differingPixels(painted, backgroundFrom(dark[neighbour], c.width, c.height), 2), 100)
            << "the set next to the chosen one would look different at " << c.width;
    }
}

TEST_F(Panel, LampShowsLitCutOutWhenOnDimmedWhenDisabledAndBackgroundWhenOff)
{
    using namespace KPXBIN;
    panel.setSize(770, 641); // the large pictures at their own size: cut-outs are exact
    // A lamp counts as enabled only while its panel is, and a disabled one is drawn dimmed.
    panel.setEnabled(true);
    const Image background = decode(temp_binary_data_2, temp_binary_data_2Size);
    const Image litSource = decode(temp_binary_data_11, temp_binary_data_11Size);

    // A sample across kinds: POWER is a lamp, PAD1 a switch and HP34 a button, all cut from the
    // same pair of pictures.
    for (auto c : { MIDI, POWER, OUT3, PAD1, HP34 })
    {
        auto& lamp = button(c);
        const auto area = lamp.getBounds();
        // The bounds are in panel coordinates and the picture is as large as the panel, so they
        // serve directly as the cut-out.
        const Image lit = litSource.getClippedImage(area);
        const Image dark = background.getClippedImage(area);
        ASSERT_GT(differingPixels(lit, dark, 10), 0) << "the pictures light child " << c;

        lamp.setEnabled(true);
        lamp.setToggleState(true, dontSendNotification);
        EXPECT_EQ(differingPixels(render(lamp), lit), 0) << "lit, child " << c;

        // The toggle state stays on, so this is the lit picture at 30 % opacity, not the dark one.
        lamp.setEnabled(false);
        const Image dimmed = render(lamp);
        const auto centre = dimmed.getPixelAt(area.getWidth() / 2, area.getHeight() / 2);
        // 0.3 * 255 = 76.5, so an alpha from 75 to 78 passes.
        EXPECT_NEAR(centre.getAlpha(), 0.3 * 255, 2) << "disabled, child " << c;

        lamp.setEnabled(true);
        lamp.setToggleState(false, dontSendNotification);
        const Image off = render(lamp);
        // The dark pictures differ from the background only by palette rounding.
        EXPECT_EQ(differingPixels(off, dark, 10), 0) << "off, child " << c;

        // Sets the hover state by hand, as no mouse is present; it must make no visible
        // difference.
        lamp.setState(Button::buttonOver);
        EXPECT_EQ(differingPixels(render(lamp), off), 0) << "hover, child " << c;
        lamp.setState(Button::buttonNormal);
    }
}

TEST_F(Panel, MuteLampLightsFromThePanelPictureWithHeadphoneCaptionDark)
{
    using namespace KPXBIN;
    panel.setSize(770, 641);
    panel.setEnabled(true);
    auto& mute = button(MUTE);
    mute.setEnabled(true);
    mute.setToggleState(true, dontSendNotification);
    // Cut from picture 5, not from picture 11, which the lamps in the test above use.
    const Image expected = decode(temp_binary_data_5, temp_binary_data_5Size).getClippedImage(mute.getBounds());
    EXPECT_EQ(differingPixels(render(mute), expected), 0);
}

TEST_F(Panel, EnablingAndClearingThePanel)
{
    // The meters poll only while a device fills their fields.
    for (auto m : { meterIn1, meterIn2, meterOutL, meterOutR })
        EXPECT_FALSE(dynamic_cast<LevelMeter&>(child(m)).isSourceLive()) << m;
    panel.enableUIItmes(true);
    EXPECT_TRUE(panel.isEnabled());
    EXPECT_TRUE(child(menuBar).isEnabled());
    for (auto m : { meterIn1, meterIn2, meterOutL, meterOutR })
        EXPECT_TRUE(dynamic_cast<LevelMeter&>(child(m)).isSourceLive()) << m;
    for (auto c : { PAD1, PAD2, HPF1, HPF2, DIRECT, OUTPUT, HP34, MUTE_UNMUTE, masterSlider, volumeLabel, meterIn1,
                    meterIn2, meterOutL, meterOutR })
        EXPECT_TRUE(child(c).isEnabled()) << c;
    for (auto c : { MONO, STEREO, MUTE, MUTE12, MUTEHP, MUTE34, OUT1, OUT2, OUTHP, OUT3, OUT4, MIDI, V48 })
        EXPECT_FALSE(child(c).isEnabled()) << c; // dark until the device reports them lit
    // POWER is the exception among the lamps: enabling the panel lights it without a report from
    // the device.
    EXPECT_TRUE(button(POWER).getToggleState());
    EXPECT_TRUE(button(POWER).isEnabled());

    // Whatever was shown is cleared when the device goes.
    for (int i = PAD1; i <= MUTE_UNMUTE; ++i)
        if (auto* b = dynamic_cast<Button*>(panel.getChildComponent(i)))
            b->setToggleState(true, dontSendNotification);
    // Stale contents on purpose: text here and levels of 5 below, so that the clearing has
    // something to remove.
    dynamic_cast<Label&>(child(volumeLabel)).setText("67", dontSendNotification);
    // The meter sees its source as const; the cast lets the test write the panel's own field, as a
    // report from the device would.
    for (auto m : { meterIn1, meterIn2, meterOutL, meterOutR })
        *const_cast<MixerField*>(dynamic_cast<LevelMeter&>(child(m)).levelSource) = 5;

    panel.enableUIItmes(false);
    EXPECT_FALSE(panel.isEnabled());
    EXPECT_FALSE(child(menuBar).isEnabled());
    for (int i = PAD1; i <= MUTE_UNMUTE; ++i)
        if (auto* b = dynamic_cast<Button*>(panel.getChildComponent(i)))
        {
            EXPECT_FALSE(b->getToggleState()) << i;
            // As after construction, the panel is enabled briefly to read the button's own flag.
            panel.setEnabled(true);
            EXPECT_FALSE(b->isEnabled()) << i;
            panel.setEnabled(false);
        }
    EXPECT_TRUE(dynamic_cast<Label&>(child(volumeLabel)).getText().isEmpty());
    for (auto m : { meterIn1, meterIn2, meterOutL, meterOutR })
    {
        // The field itself must be zeroed, not only the polling stopped; otherwise the old 5 would
        // show when the panel is enabled again.
        EXPECT_EQ(dynamic_cast<LevelMeter&>(child(m)).levelSource->load(), 0);
        EXPECT_FALSE(dynamic_cast<LevelMeter&>(child(m)).isSourceLive()) << m;
    }
}

TEST_F(Panel, ResizingWithoutDeviceKeepsControlsDisabledAndRecut)
{
    panel.setSize(610, 508);
    // With the panel enabled, isEnabled() below reports the children's own flags, which resizing
    // must leave off.
    panel.setEnabled(true);
    for (int i = PAD1; i < childCount; ++i)
        EXPECT_FALSE(panel.getChildComponent(i)->isEnabled()) << i;
    // Every control's pictures are cut anew to its new size.
    for (const auto& row : MainComponent::controlTable())
        if (auto* b = dynamic_cast<ImageButton*>(panel.control(row)))
        {
            // Equal bounds mean one picture pixel for each pixel of the control, so nothing is
            // scaled when it is drawn.
            EXPECT_EQ(b->getNormalImage().getBounds(), b->getLocalBounds()) << row.name;
            EXPECT_EQ(b->getDownImage().getBounds(), b->getLocalBounds()) << row.name;
            // Needed beside the bounds: a null image and a control of size 0 would compare equal.
            EXPECT_TRUE(b->getNormalImage().isValid()) << row.name;
        }
}

// The icon as the desktop's status area takes it: A, R, G, B per pixel, not
// premultiplied, rows top down, at the size asked for.
TEST(StatusItemIcon, PixmapIsStraightArgbInNetworkOrder)
{
    // Four different pixels, so that swapped rows, columns or channels change the bytes.
    Image icon(Image::ARGB, 2, 2, true);
    icon.setPixelAt(0, 0, Colour((uint8) 0xff, (uint8) 0x00, (uint8) 0x00, (uint8) 0x80)); // half-transparent red
    icon.setPixelAt(1, 0, Colour((uint8) 0x10, (uint8) 0x20, (uint8) 0x30, (uint8) 0xff));
    icon.setPixelAt(0, 1, Colours::transparentBlack);
    icon.setPixelAt(1, 1, Colour((uint8) 0x00, (uint8) 0x00, (uint8) 0xff, (uint8) 0xff));
    const auto pixmap = KPXSystemTrayIconComponent::toPixmap(icon, 2);
    EXPECT_EQ(pixmap.width, 2);
    EXPECT_EQ(pixmap.height, 2);
    ASSERT_EQ(pixmap.argb.size(), 16u);
    EXPECT_EQ(pixmap.argb[0], 0x80);
    // Premultiplied data would show about 0x80 here; dividing by the alpha brings red back near
    // 0xff.
    EXPECT_NEAR(pixmap.argb[1], 0xff, 2); // premultiplied storage loses a little
    EXPECT_EQ(pixmap.argb[2], 0x00);
    // Pixel (x, y) starts at byte 4 * (2 * y + x): (1, 0) at 4, (0, 1) at 8 and (1, 1) at 12.
    EXPECT_EQ(std::vector<uint8_t>(pixmap.argb.begin() + 4, pixmap.argb.begin() + 8), (std::vector<uint8_t> { 0xff, 0x10, 0x20, 0x30 }));
    // Only the alpha is checked, as the colour of a fully transparent pixel cannot be seen.
    EXPECT_EQ(pixmap.argb[8], 0x00);
    EXPECT_EQ(std::vector<uint8_t>(pixmap.argb.begin() + 12, pixmap.argb.end()), (std::vector<uint8_t> { 0xff, 0x00, 0x00, 0xff }));
    // The size comes from the argument, not the icon: a 2 x 2 image asked for at 16 gives 1024
    // bytes.
    EXPECT_EQ(KPXSystemTrayIconComponent::toPixmap(icon, 16).argb.size(), 16u * 16u * 4u);
}

// With a host in the status area the panel's item shows there with its title
// and icon sizes, and a click takes the status item's click path.
TEST_F(Panel, StatusItemInTheStatusAreaTakesTheClickPath)
{
    using q480::platform::VirtualStatusArea;
    VirtualStatusArea::setHostPresent(true);
    MainComponent shown { false };
    // Entering the area is not finished when the constructor returns, so the test waits for it
    // before looking at the item.
    EXPECT_TRUE(pumpUntil([&] { return shown.statusItem()->isInStatusArea(); }));
    auto* item = VirtualStatusArea::shownItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->title, "Q480 Control Panel");
    // Six sizes in rising order; the two ends checked below are 16 and 64.
    ASSERT_EQ(item->icons.size(), 6u);
    EXPECT_EQ(item->icons.front().width, 16);
    EXPECT_EQ(item->icons.back().width, 64);

    // Makes sure that the running timer seen after the click was started by the click.
    EXPECT_FALSE(shown.isTimerRunning(showPanelTimer));
    VirtualStatusArea::click();
    EXPECT_TRUE(pumpUntil([&] { return shown.isTimerRunning(showPanelTimer); })); // the panel shows 500 ms later

    // The host goes away: the item leaves the status area.
    VirtualStatusArea::setHostPresent(false);
    EXPECT_TRUE(pumpUntil([&] { return !shown.statusItem()->isInStatusArea(); }));
    // The virtual area is static and outlives the test, so it is put back for the tests that
    // follow.
    VirtualStatusArea::reset();
}

// The item's menu: "Show Q480 Control Panel" takes the click path (the
// panel shows 500 ms later), "Quit" asks the program to end; an id the menu
// does not have does neither.
TEST_F(Panel, StatusItemMenuShowsThePanelOrQuits)
{
    using q480::platform::VirtualStatusArea;
    struct QuitWatch : MainComponent
    {
        using MainComponent::MainComponent;
        int quits = 0;
        // Counts the request in place of ending the program, which would take the test run with
        // it.
        void quitProgram() override { ++quits; }
    };
    VirtualStatusArea::setHostPresent(true);
    QuitWatch shown { false };
    ASSERT_TRUE(pumpUntil([&] { return shown.statusItem()->isInStatusArea(); }));
    auto* item = VirtualStatusArea::shownItem();
    ASSERT_NE(item, nullptr);
    // The separator takes a place of its own, so Quit is entry 2.
    ASSERT_EQ(item->menu.size(), 3u);
    EXPECT_EQ(item->menu[0].label, "Show Q480 Control Panel");
    EXPECT_EQ(item->menu[1].label, ""); // a separator
    EXPECT_EQ(item->menu[2].label, "Quit");

    // Sent before the others: had it been taken for Quit, the count would no longer be 0 at the
    // check below.
    VirtualStatusArea::chooseMenuEntry(99);
    // The id is read from the entry, so the test does not depend on how the menu numbers its
    // items.
    VirtualStatusArea::chooseMenuEntry(item->menu[0].id);
    EXPECT_TRUE(pumpUntil([&] { return shown.isTimerRunning(showPanelTimer); }));
    EXPECT_EQ(shown.quits, 0);
    VirtualStatusArea::chooseMenuEntry(item->menu[2].id);
    EXPECT_TRUE(pumpUntil([&] { return shown.quits == 1; }));
    VirtualStatusArea::reset();
}

// The icon theme the program was installed with (<prefix>/share/icons beside
// <prefix>/lib/q480/<program>) is named to the status area only when it
// holds the program's icon; a build tree or a theme without it names none.
TEST(StatusItemIcon, InstalledThemeOnlyWhenItHoldsTheIcon)
{
    const File prefix = File::createTempFile("q480-prefix");
    // The prefix is three levels above the program: q480, lib, then the prefix itself.
    const File program = prefix.getChildFile("lib/q480/q480-control-panel");
    // createTempFile only picks an unused name; create() makes the missing folders along with the
    // file.
    program.create();
    EXPECT_EQ(KPXSystemTrayIconComponent::installedIconTheme(program), File());
    prefix.getChildFile("share/icons/hicolor/48x48/apps").createDirectory();
    // A theme folder for one size exists now, but it is empty, and that must not be enough.
    EXPECT_EQ(KPXSystemTrayIconComponent::installedIconTheme(program), File());
    // Placed in 256x256 while 48x48 stays empty, so a size without the icon does not rule the
    // theme out.
    prefix.getChildFile("share/icons/hicolor/256x256/apps/q480-control-panel.png").create();
    // The result is the folder that holds the themes, one level above hicolor.
    EXPECT_EQ(KPXSystemTrayIconComponent::installedIconTheme(program), prefix.getChildFile("share/icons"));
    prefix.deleteRecursively();
}
