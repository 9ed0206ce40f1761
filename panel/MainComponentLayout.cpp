// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's controls, its pictures, the layout rule and the cutting of the
// lamps' and meters' pictures.
#include "MainComponent.h"
#include "DeviceProtocol.h"
#include "MainComponentLayout.h"
#include "PanelBinaryData.h"
#include "PanelImageButton.h"
#include "PanelKnob.h"
#include "PictureScaler.h"

#include <type_traits>

using namespace juce;
using PanelLayout::PictureSet;

namespace
{
// Builds the panel's controls from one table, places them by fractions of the panel's size, and
// gives buttons and meters pictures cut at the controls' own bounds. Each call of resized() runs
// layoutControls(), loadScaledPictures() and cutButtonImages() in that order: the second reads the
// bounds set by the first, and the third needs both the bounds and the scaled images. Those images
// are members shared by loading, cutting and painting. createControls() must have run before the
// first layout, which uses every control in the table without a null check.
struct Embedded
{
    const char* data;
    int size;
};

// The four pictures of one size: dark panel, lit panel (headphone 3+4
// caption dark), dark source of cut-outs, lit source of cut-outs.
struct PictureSetData
{
    // picturesOf() fills these by position, so their order must match its braces.
    Embedded panelOff, panelOn, buttonOff, buttonOn;
};

// Hands out pointers into the embedded data, so nothing is copied or has to be freed. The entries
// of one set lie three apart: medium takes 1, 4, 7 and 10, in the order of PictureSetData's
// members.
PictureSetData picturesOf(PictureSet set)
{
    using namespace KPXBIN;
    switch (set)
    {
        case PictureSet::small:
            return { { temp_binary_data_0, temp_binary_data_0Size }, { temp_binary_data_3, temp_binary_data_3Size }, { temp_binary_data_6, temp_binary_data_6Size }, { temp_binary_data_9, temp_binary_data_9Size } };
        case PictureSet::medium:
            return { { temp_binary_data_1, temp_binary_data_1Size }, { temp_binary_data_4, temp_binary_data_4Size }, { temp_binary_data_7, temp_binary_data_7Size }, { temp_binary_data_10, temp_binary_data_10Size } };
        // Leaves the switch for the return below it, so that every path returns a set.
        case PictureSet::large:
            break;
    }
    return { { temp_binary_data_2, temp_binary_data_2Size }, { temp_binary_data_5, temp_binary_data_5Size }, { temp_binary_data_8, temp_binary_data_8Size }, { temp_binary_data_11, temp_binary_data_11Size } };
}
} // namespace

Image PanelLayout::scaledPicture(const void* data, int size, int width, int height, const RectangleList<int>* areas)
{
    // Null data or a size of zero skips the cache and leaves an invalid image, so these cases and
    // undecodable bytes all end at the test below.
    const Image decoded = data != nullptr && size > 0 ? ImageCache::getFromMemory(data, size) : Image();
    if (!decoded.isValid() || width <= 0 || height <= 0)
        return {};
    return PictureScaler::scaled(decoded, width, height, areas);
}

// Built on the first call and shared from then on. The row order is also the order in which the
// controls are added, so a later control lies above an earlier one where they overlap.
// controlCount must equal the number of rows: too many rows do not compile, but too few would
// leave empty rows at the end.
const std::array<MainComponent::ControlRow, MainComponent::controlCount>& MainComponent::controlTable()
{
    using K = ControlKind;
    using P = PictureRole;
    // The four numbers are x, y, width and height as parts of the panel's size. On a panel of 610
    // x 508 the first row gives 76.02, 327.53, 87.54 and 60.26, cut to 76, 327, 87 and 60. The
    // picture role must suit the member's type, because cutButtonImages() casts by role.
    static const std::array<ControlRow, controlCount> table { {
        { "new button", &MainComponent::imageButtonPAD1, K::switchButton, { 0.124617f, 0.644745f, 0.143514f, 0.118623f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonPAD2, K::switchButton, { 0.312053f, 0.64536f, 0.144535f, 0.119238f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonHPF1, K::switchButton, { 0.123085f, 0.811924f, 0.14811f, 0.118623f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonHPF2, K::switchButton, { 0.308478f, 0.811309f, 0.148621f, 0.119852f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonDIRECT, K::timedToggle, { 0.545965f, 0.408728f, 0.143514f, 0.118623f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonOUTPUT, K::button, { 0.731869f, 0.408113f, 0.144535f, 0.119852f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonHP34, K::button, { 0.771429f, 0.530421f, 0.0675325f, 0.0358814f }, P::buttonPictures },
        { "Q480masterSlider", &MainComponent::Q480masterSlider, K::knob, { 0.56333f, 0.612784f, 0.295199f, 0.353411f }, P::none },
        { "labelMasterVolume", &MainComponent::labelMasterVolume, K::volumeLabel, { 0.687013f, 0.895476f, 0.0490519f, 0.0280811f }, P::none },
        { "new button", &MainComponent::imageButtonMONO, K::lamp, { 0.562338f, 0.533541f, 0.0480519f, 0.0312012f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonSTEREO, K::lamp, { 0.619481f, 0.531981f, 0.0506494f, 0.0312012f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonMUTE, K::lamp, { 0.47855f, 0.258758f, 0.0429009f, 0.0239705f }, P::panelPictures },
        { "new button", &MainComponent::imageButtonMUTE12, K::lamp, { 0.453524f, 0.28949f, 0.0265577f, 0.021512f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonMUTEHP, K::lamp, { 0.487232f, 0.285187f, 0.0245148f, 0.0251998f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonMUTE34, K::lamp, { 0.517875f, 0.290104f, 0.0291113f, 0.0202827f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonOUT1, K::lamp, { 0.606742f, 0.322065f, 0.0127681f, 0.0221266f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonOUT2, K::lamp, { 0.798774f, 0.322065f, 0.0120467f, 0.0221266f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonOUTHP, K::lamp, { 0.701736f, 0.315304f, 0.0372829f, 0.031346f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonOUT3, K::lamp, { 0.632789f, 0.322065f, 0.0132789f, 0.0221266f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonOUT4, K::lamp, { 0.823289f, 0.322065f, 0.0143003f, 0.0221266f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonMIDI, K::lamp, { 0.478039f, 0.204671f, 0.040858f, 0.0276583f }, P::buttonPictures },
        { "new button", &MainComponent::imageButton48V, K::lamp, { 0.473442f, 0.169637f, 0.0515832f, 0.0276583f }, P::buttonPictures },
        { "new button", &MainComponent::imageButtonPOWER, K::lamp, { 0.467314f, 0.116093f, 0.0648621f, 0.0331695f }, P::buttonPictures },
        { "imageButtonMUTE_UNMUTE", &MainComponent::imageButtonMUTE_UNMUTE, K::button, { 0.655771f, 0.763514f, 0.106742f, 0.0307125f }, P::buttonPictures },
        { "", &MainComponent::levelMeterIn1, K::meter, { 0.163432f, 0.121082f, 0.0433902f, 0.195076f }, P::meterStrips },
        { "", &MainComponent::levelMeterIn2, K::meter, { 0.353422f, 0.121082f, 0.0433902f, 0.195076f }, P::meterStrips },
        { "", &MainComponent::levelMeterOutL, K::meter, { 0.60572f, 0.121082f, 0.0433902f, 0.195076f }, P::meterStrips },
        { "", &MainComponent::levelMeterOutR, K::meter, { 0.796731f, 0.121082f, 0.0433902f, 0.195076f }, P::meterStrips },
    } };
    return table;
}

Component* MainComponent::control(const ControlRow& row) const
{
    // The member pointers have different types, so the lambda names Component* as the common
    // result. It is null until createControls() has filled the member.
    return std::visit([this](auto member) -> Component* { return (this->*member).get(); }, row.member);
}

// The toggle state selects the lit picture, which cutButtonImages() sets as the button's down
// picture. No notification is sent, so a status change is not taken for a click.
void MainComponent::setLamp(Button& lamp, bool on)
{
    lamp.setToggleState(on, dontSendNotification);
    lamp.setEnabled(on);
}

void MainComponent::createControls()
{
    for (const auto& row : controlTable())
    {
        // Called through std::visit, so it is compiled once per member type. `slot` is a reference
        // to the owning pointer itself, and assigning to it stores the new control in the panel.
        const auto create = [this, &row](auto member) {
            auto& slot = this->*member;
            using Control = typename std::decay_t<decltype(slot)>::element_type;
            // The test is on the type the member is declared with, while the object made may be a
            // subclass: a Slider member receives a PanelKnob. `if constexpr` drops the other
            // branches, which is needed because the constructors take different arguments.
            if constexpr (std::is_same_v<Control, LevelMeter>)
                slot = std::make_unique<LevelMeter>();
            else if constexpr (std::is_same_v<Control, Label>)
                slot = std::make_unique<Label>(row.name, String());
            else if constexpr (std::is_same_v<Control, ImageButton>)
                slot = std::make_unique<PanelImageButton>(row.name); // readable by assistive technology
            else if constexpr (std::is_same_v<Control, Slider>)
                slot = std::make_unique<PanelKnob>(row.name); // read in percent by assistive technology
            else
                slot = std::make_unique<Control>(row.name);
            // The panel does not take ownership here; the unique_ptr in the member keeps it.
            addAndMakeVisible(*slot);
        };
        std::visit(create, row.member);

        // Knob, label and meters give null here and skip the button setup.
        if (auto* button = dynamic_cast<ImageButton*>(control(row)))
        {
            button->setButtonText("B1"); // an image button never draws its text
            switch (row.kind)
            {
                // Flips its own state on a click and reports to this panel as its listener.
                case ControlKind::switchButton:
                    button->setClickingTogglesState(true);
                    button->addListener(this);
                    break;
                // Flips on a click as well, but gets no button listener here; enableUIItmes()
                // watches the mouse on imageButtonDIRECT instead.
                case ControlKind::timedToggle: button->setClickingTogglesState(true); break;
                case ControlKind::lamp: button->setEnabled(false); break;
                default: break;
            }
        }
    }

    // From here on the members are used directly, so the loop above must have created them.
    Q480masterSlider->addListener(this);
    Q480masterSlider->setSliderStyle(Slider::RotaryHorizontalVerticalDrag);
    Q480masterSlider->setTextBoxStyle(Slider::NoTextBox, false, 0, 0);
    // The interval of 1.0 keeps the knob on whole steps from the minimum.
    Q480masterSlider->setRange(volumeKnobMinimum, volumeKnobMaximum, 1.0);
    // Only a reference is kept, so lookAndFeel must outlive the knob and the label or be detached
    // from them first.
    Q480masterSlider->setLookAndFeel(&lookAndFeel);

    labelMasterVolume->setText({}, dontSendNotification);
    // A single or a double click opens the editor; the last argument, false, keeps the typed text
    // when the focus is lost.
    labelMasterVolume->setEditable(true, true, false);
    labelMasterVolume->setJustificationType(Justification::centred);
    labelMasterVolume->addListener(this);
    labelMasterVolume->setColour(Label::textColourId, Colours::black);
    labelMasterVolume->setColour(Label::backgroundWhenEditingColourId, Colour(0xff07e207));
    labelMasterVolume->setColour(Label::textWhenEditingColourId, Colours::white);
    labelMasterVolume->setColour(Label::outlineWhenEditingColourId, Colour(0x00ffffff));
    labelMasterVolume->setLookAndFeel(&lookAndFeel);

    // The meters hold the addresses of these fields, so `mixer` must stay where it is while they
    // live. New levels are written into it in place.
    const std::pair<LevelMeter*, const MixerField*> meters[] = {
        { levelMeterIn1.get(), &mixer.levelIn1 },
        { levelMeterIn2.get(), &mixer.levelIn2 },
        { levelMeterOutL.get(), &mixer.levelOutL },
        { levelMeterOutR.get(), &mixer.levelOutR },
    };
    for (auto [meter, source] : meters)
    {
        meter->levelSource = source;
        meter->lastDrawnLevel = 0;
    }
}

void MainComponent::resized()
{
    const int width = getWidth(), height = getHeight();
    // Laid out first: the controls' spots are all that is scaled of the
    // pictures the cut-outs come from.
    layoutControls(width, height);
    loadScaledPictures(width, height);
    cutButtonImages();
}

void MainComponent::decodePicturesAhead(PictureSet which)
{
    // The embedded bytes last as long as the program, so the decoder can work from these pointers
    // after this call has returned.
    const PictureSetData set = picturesOf(which);
    pictureDecoder.decodeAhead({ { set.panelOff.data, set.panelOff.size },
                                 { set.panelOn.data, set.panelOn.size },
                                 { set.buttonOff.data, set.buttonOff.size },
                                 { set.buttonOn.data, set.buttonOn.size } });
}

void MainComponent::loadScaledPictures(int width, int height)
{
    // The height has no say: a width of 569 takes small, 570 medium and 611 large.
    const PictureSet which = PanelLayout::pictureSetForWidth(width);
    const PictureSetData set = picturesOf(which);
    // The four decode side by side (those not in the image cache yet); each
    // is scaled as soon as it is there.
    decodePicturesAhead(which);
    // The data pointer identifies the picture to the decoder, so collect() must get the same one
    // that decodePicturesAhead() passed.
    const auto scaledPicture = [this](const Embedded& e, int w, int h, const RectangleList<int>* areas) {
        pictureDecoder.collect(e.data);
        return PanelLayout::scaledPicture(e.data, e.size, w, h, areas);
    };
    // The dark panel is the background and is scaled whole. Of the others
    // only the spots of the controls cut from them are ever shown.
    RectangleList<int> cutOutSpots, panelSpots;
    // The `else` belongs to the inner `if`. Meter strips therefore land in cutOutSpots together
    // with the ordinary buttons, and rows without pictures in neither list.
    for (const auto& row : controlTable())
        if (row.pictures == PictureRole::panelPictures)
            panelSpots.add(control(row)->getBounds());
        else if (row.pictures != PictureRole::none)
            cutOutSpots.add(control(row)->getBounds());
    panelImageOff = scaledPicture(set.panelOff, width, height, nullptr);
    // Outside the spots these three images hold no scaled picture, so they must not be drawn
    // whole. A control given a new picture role has to reach the right list above.
    panelImageOn = scaledPicture(set.panelOn, width, height, &panelSpots);
    buttonImageOff = scaledPicture(set.buttonOff, width, height, &cutOutSpots);
    buttonImageOn = scaledPicture(set.buttonOn, width, height, &cutOutSpots);
}

// Position and size are truncated separately, and a very small panel can give a size of zero:
// imageButtonOUT2 has a width of 0 below 84 pixels, since 0.0120467 x 83 is just under 1.
void MainComponent::layoutControls(int width, int height)
{
    for (const auto& row : controlTable())
        control(row)->setBounds(PanelLayout::boundsFor(row.fractions, width, height));
    Q480masterSlider->setMouseDragSensitivity(height); // a full sweep is one panel height of travel

#if !JUCE_MAC
    // Without a global menu bar the in-window bar carries the menus, over the
    // top strip of the picture (it draws transparent).
    if (menuBar != nullptr)
        menuBar->setBounds(0, 0, width, menuBarHeight);
#endif
}

void MainComponent::cutButtonImages()
{
    const Colour none(0x00000000);
    for (const auto& row : controlTable())
    {
        Component* c = control(row);
        const Rectangle<int> area = c->getBounds();
        // The casts below are unchecked: button and panel pictures may be given only to
        // ImageButton members, and meter strips only to LevelMeter members.
        switch (row.pictures)
        {
            case PictureRole::buttonPictures:
            case PictureRole::panelPictures:
            {
                const bool fromPanel = row.pictures == PictureRole::panelPictures;
                const Image dark = (fromPanel ? panelImageOff : buttonImageOff).getClippedImage(area);
                // Both cuts use the same area, so the picture does not shift when the state
                // changes. In the call below, the first `false` keeps the button from resizing
                // itself to its picture, and the final 0.0f makes its whole rectangle clickable,
                // transparent pixels included.
                const Image lit = (fromPanel ? panelImageOn : buttonImageOn).getClippedImage(area);
                // Mouse-over looks like normal.
                static_cast<ImageButton*>(c)->setImages(false, true, true, dark, 1.0f, none, dark, 1.0f, none, lit, 1.0f, none, 0.0f);
                break;
            }
            case PictureRole::meterStrips:
            {
                Image lit = buttonImageOn.getClippedImage(area);
                Image unlit = buttonImageOff.getClippedImage(area);
                // The lit strip goes first here, the reverse of the dark-then-lit order used for
                // buttons.
                static_cast<LevelMeter*>(c)->setImage(lit, unlit, 6);
                break;
            }
            case PictureRole::none: break;
        }
    }
}

void MainComponent::paint(Graphics& g)
{
    // Black remains visible when there is no valid background, as before the first layout or after
    // a failed decode. The image already has the panel's size, so it is drawn without scaling.
    g.fillAll(Colours::black);
    if (panelImageOff.isValid())
        g.drawImageAt(panelImageOff, 0, 0);
}
