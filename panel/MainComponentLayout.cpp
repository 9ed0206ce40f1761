// The panel's controls, its pictures, the layout rule and the cutting of the
// lamps' and meters' pictures.
#include "MainComponent.h"
#include "MainComponentLayout.h"
#include "PanelBinaryData.h"
#include "PanelImageButton.h"

using namespace juce;
using PanelLayout::PictureSet;

namespace
{
struct Embedded
{
    const char* data;
    int size;
};

// The four pictures of one size: dark panel, lit panel (headphone 3+4
// caption dark), dark source of cut-outs, lit source of cut-outs.
struct PictureSetData
{
    Embedded panelOff, panelOn, buttonOff, buttonOn;
};

PictureSetData picturesOf(PictureSet set)
{
    using namespace KPXBIN;
    switch (set)
    {
        case PictureSet::small:
            return { { temp_binary_data_0, temp_binary_data_0Size }, { temp_binary_data_3, temp_binary_data_3Size }, { temp_binary_data_6, temp_binary_data_6Size }, { temp_binary_data_9, temp_binary_data_9Size } };
        case PictureSet::medium:
            return { { temp_binary_data_1, temp_binary_data_1Size }, { temp_binary_data_4, temp_binary_data_4Size }, { temp_binary_data_7, temp_binary_data_7Size }, { temp_binary_data_10, temp_binary_data_10Size } };
        case PictureSet::large:
            break;
    }
    return { { temp_binary_data_2, temp_binary_data_2Size }, { temp_binary_data_5, temp_binary_data_5Size }, { temp_binary_data_8, temp_binary_data_8Size }, { temp_binary_data_11, temp_binary_data_11Size } };
}

// Fractions of the panel's width and height, in the order of layoutOrder().
const PanelLayout::Fractions layoutTable[] = {
    { 0.124617f, 0.644745f, 0.143514f, 0.118623f },   // imageButtonPAD1
    { 0.312053f, 0.64536f, 0.144535f, 0.119238f },    // imageButtonPAD2
    { 0.123085f, 0.811924f, 0.14811f, 0.118623f },    // imageButtonHPF1
    { 0.308478f, 0.811309f, 0.148621f, 0.119852f },   // imageButtonHPF2
    { 0.545965f, 0.408728f, 0.143514f, 0.118623f },   // imageButtonDIRECT
    { 0.771429f, 0.530421f, 0.0675325f, 0.0358814f }, // imageButtonHP34
    { 0.731869f, 0.408113f, 0.144535f, 0.119852f },   // imageButtonOUTPUT
    { 0.56333f, 0.612784f, 0.295199f, 0.353411f },    // Q480masterSlider
    { 0.687013f, 0.895476f, 0.0490519f, 0.0280811f }, // labelMasterVolume
    { 0.562338f, 0.533541f, 0.0480519f, 0.0312012f }, // imageButtonMONO
    { 0.619481f, 0.531981f, 0.0506494f, 0.0312012f }, // imageButtonSTEREO
    { 0.47855f, 0.258758f, 0.0429009f, 0.0239705f },  // imageButtonMUTE
    { 0.453524f, 0.28949f, 0.0265577f, 0.021512f },   // imageButtonMUTE12
    { 0.487232f, 0.285187f, 0.0245148f, 0.0251998f }, // imageButtonMUTEHP
    { 0.517875f, 0.290104f, 0.0291113f, 0.0202827f }, // imageButtonMUTE34
    { 0.606742f, 0.322065f, 0.0127681f, 0.0221266f }, // imageButtonOUT1
    { 0.798774f, 0.322065f, 0.0120467f, 0.0221266f }, // imageButtonOUT2
    { 0.701736f, 0.315304f, 0.0372829f, 0.031346f },  // imageButtonOUTHP
    { 0.632789f, 0.322065f, 0.0132789f, 0.0221266f }, // imageButtonOUT3
    { 0.823289f, 0.322065f, 0.0143003f, 0.0221266f }, // imageButtonOUT4
    { 0.478039f, 0.204671f, 0.040858f, 0.0276583f },  // imageButtonMIDI
    { 0.473442f, 0.169637f, 0.0515832f, 0.0276583f }, // imageButton48V
    { 0.467314f, 0.116093f, 0.0648621f, 0.0331695f }, // imageButtonPOWER
    { 0.655771f, 0.763514f, 0.106742f, 0.0307125f },  // imageButtonMUTE_UNMUTE
    { 0.163432f, 0.121082f, 0.0433902f, 0.195076f },  // levelMeterIn1
    { 0.353422f, 0.121082f, 0.0433902f, 0.195076f },  // levelMeterIn2
    { 0.60572f, 0.121082f, 0.0433902f, 0.195076f },   // levelMeterOutL
    { 0.796731f, 0.121082f, 0.0433902f, 0.195076f },  // levelMeterOutR
};
} // namespace

Image PanelLayout::scaledPicture(const void* data, int size, int width, int height)
{
    const Image decoded = data != nullptr && size > 0 ? ImageCache::getFromMemory(data, size) : Image();
    if (!decoded.isValid() || width <= 0 || height <= 0)
        return {};
    return decoded.rescaled(width, height, Graphics::highResamplingQuality);
}

ImageButton* MainComponent::addImageButton(std::unique_ptr<ImageButton>& slot, const String& name)
{
    slot = std::make_unique<PanelImageButton>(name);
    addAndMakeVisible(*slot);
    slot->setButtonText("B1"); // an image button never draws its text
    return slot.get();
}

void MainComponent::createControls()
{
    // Creation order is stacking order: later controls lie over earlier ones.
    for (auto* slot : { &imageButtonPAD1, &imageButtonPAD2, &imageButtonHPF1, &imageButtonHPF2 })
    {
        auto* b = addImageButton(*slot, "new button");
        b->setClickingTogglesState(true);
        b->addListener(this);
    }
    addImageButton(imageButtonDIRECT, "new button")->setClickingTogglesState(true);
    addImageButton(imageButtonOUTPUT, "new button");
    addImageButton(imageButtonHP34, "new button");

    Q480masterSlider = std::make_unique<Slider>("Q480masterSlider");
    addAndMakeVisible(*Q480masterSlider);
    Q480masterSlider->addListener(this);
    Q480masterSlider->setSliderStyle(Slider::RotaryHorizontalVerticalDrag);
    Q480masterSlider->setTextBoxStyle(Slider::NoTextBox, false, 0, 0);
    Q480masterSlider->setRange(-(double) volumeStepCount, 0.0, 1.0);
    Q480masterSlider->setLookAndFeel(&lookAndFeel);

    labelMasterVolume = std::make_unique<Label>("labelMasterVolume", String());
    addAndMakeVisible(*labelMasterVolume);
    labelMasterVolume->setText({}, dontSendNotification);
    labelMasterVolume->setEditable(true, true, false);
    labelMasterVolume->setJustificationType(Justification::centred);
    labelMasterVolume->addListener(this);
    labelMasterVolume->setColour(Label::textColourId, Colours::black);
    labelMasterVolume->setColour(Label::backgroundWhenEditingColourId, Colour(0xff07e207));
    labelMasterVolume->setColour(Label::textWhenEditingColourId, Colours::white);
    labelMasterVolume->setColour(Label::outlineWhenEditingColourId, Colour(0x00ffffff));
    labelMasterVolume->setLookAndFeel(&lookAndFeel);

    for (auto* slot : { &imageButtonMONO, &imageButtonSTEREO, &imageButtonMUTE, &imageButtonMUTE12,
                        &imageButtonMUTEHP, &imageButtonMUTE34, &imageButtonOUT1, &imageButtonOUT2,
                        &imageButtonOUTHP, &imageButtonOUT3, &imageButtonOUT4, &imageButtonMIDI, &imageButton48V,
                        &imageButtonPOWER })
        addImageButton(*slot, "new button")->setEnabled(false);

    addImageButton(imageButtonMUTE_UNMUTE, "imageButtonMUTE_UNMUTE");

    const std::pair<std::unique_ptr<LevelMeter>*, const MixerField*> meters[] = {
        { &levelMeterIn1, &mixer.levelIn1 },
        { &levelMeterIn2, &mixer.levelIn2 },
        { &levelMeterOutL, &mixer.levelOutL },
        { &levelMeterOutR, &mixer.levelOutR },
    };
    for (auto [slot, source] : meters)
    {
        *slot = std::make_unique<LevelMeter>();
        addAndMakeVisible(**slot);
        (*slot)->levelSource = source;
        (*slot)->lastDrawnLevel = 0;
    }
}

std::vector<Component*> MainComponent::layoutOrder() const
{
    return { imageButtonPAD1.get(), imageButtonPAD2.get(), imageButtonHPF1.get(), imageButtonHPF2.get(),
             imageButtonDIRECT.get(), imageButtonHP34.get(), imageButtonOUTPUT.get(), Q480masterSlider.get(),
             labelMasterVolume.get(), imageButtonMONO.get(), imageButtonSTEREO.get(), imageButtonMUTE.get(),
             imageButtonMUTE12.get(), imageButtonMUTEHP.get(), imageButtonMUTE34.get(), imageButtonOUT1.get(),
             imageButtonOUT2.get(), imageButtonOUTHP.get(), imageButtonOUT3.get(), imageButtonOUT4.get(),
             imageButtonMIDI.get(), imageButton48V.get(), imageButtonPOWER.get(), imageButtonMUTE_UNMUTE.get(),
             levelMeterIn1.get(), levelMeterIn2.get(), levelMeterOutL.get(), levelMeterOutR.get() };
}

void MainComponent::resized()
{
    const int width = getWidth(), height = getHeight();
    loadScaledPictures(width, height);
    layoutControls(width, height);
    cutButtonImages();
}

void MainComponent::loadScaledPictures(int width, int height)
{
    const PictureSetData set = picturesOf(PanelLayout::pictureSetForWidth(width));
    using PanelLayout::scaledPicture;
    panelImageOff = scaledPicture(set.panelOff.data, set.panelOff.size, width, height);
    panelImageOn = scaledPicture(set.panelOn.data, set.panelOn.size, width, height);
    buttonImageOff = scaledPicture(set.buttonOff.data, set.buttonOff.size, width, height);
    buttonImageOn = scaledPicture(set.buttonOn.data, set.buttonOn.size, width, height);
}

void MainComponent::layoutControls(int width, int height)
{
    const auto controls = layoutOrder();
    static_assert(std::size(layoutTable) == 28, "one entry per laid-out control");
    jassert(controls.size() == std::size(layoutTable));
    for (size_t i = 0; i < controls.size(); ++i)
    {
        controls[i]->setBounds(PanelLayout::boundsFor(layoutTable[i], width, height));
        if (controls[i] == Q480masterSlider.get())
            Q480masterSlider->setMouseDragSensitivity(height); // a full sweep is one panel height of travel
    }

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
    for (auto* button : { imageButtonPAD1.get(), imageButtonPAD2.get(), imageButtonHPF1.get(), imageButtonHPF2.get(),
                          imageButtonDIRECT.get(), imageButtonOUTPUT.get(), imageButtonHP34.get(),
                          imageButtonMONO.get(), imageButtonSTEREO.get(), imageButtonMUTE.get(),
                          imageButtonMUTE12.get(), imageButtonMUTEHP.get(), imageButtonMUTE34.get(),
                          imageButtonOUT1.get(), imageButtonOUT2.get(), imageButtonOUTHP.get(), imageButtonOUT3.get(),
                          imageButtonOUT4.get(), imageButtonMIDI.get(), imageButton48V.get(), imageButtonPOWER.get(),
                          imageButtonMUTE_UNMUTE.get() })
    {
        // MUTE lights from the panel picture whose headphone 3+4 caption is
        // dark; every other lamp from the one in which it is lit.
        const bool fromPanel = button == imageButtonMUTE.get();
        const Rectangle<int> area = button->getBounds();
        const Image dark = (fromPanel ? panelImageOff : buttonImageOff).getClippedImage(area);
        const Image lit = (fromPanel ? panelImageOn : buttonImageOn).getClippedImage(area);
        // Mouse-over looks like normal.
        button->setImages(false, true, true, dark, 1.0f, none, dark, 1.0f, none, lit, 1.0f, none, 0.0f);
    }

    for (auto* meter : { levelMeterIn1.get(), levelMeterIn2.get(), levelMeterOutL.get(), levelMeterOutR.get() })
    {
        Image lit = buttonImageOn.getClippedImage(meter->getBounds());
        Image unlit = buttonImageOff.getClippedImage(meter->getBounds());
        meter->setImage(lit, unlit, 6);
    }
}

void MainComponent::paint(Graphics& g)
{
    g.fillAll(Colours::black);
    if (panelImageOff.isValid())
        g.drawImageAt(panelImageOff, 0, 0);
}
