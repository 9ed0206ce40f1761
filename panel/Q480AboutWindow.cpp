// SPDX-License-Identifier: GPL-3.0-or-later
#include "Q480AboutWindow.h"

#include "PanelBinaryData.h"

using namespace juce;

// Shows the About picture at its own size and lays live controls over fixed spots of it: a label
// for the firmware version, three links with transparent text and a close button cut from the same
// picture. The constructor builds the children first and sets the size last, which runs resized()
// and puts them at their pixel positions. The links open their targets themselves; the one click
// handled here is the close button's.
const char* const DownloadPageAddress = Q480_DOWNLOAD_PAGE_ADDRESS;
const char* const ContactPageAddress = Q480_CONTACT_PAGE_ADDRESS;
const char* const SupportPhoneNumber = Q480_SUPPORT_PHONE;

namespace
{
// A link that draws nothing: the picture shows its text, the button only
// takes the click.
void makeInvisibleLink(HyperlinkButton& link, const String& text, const URL& target)
{
    link.setButtonText(text);
    link.setURL(target);
    link.setColour(HyperlinkButton::textColourId, Colours::white.withAlpha(0.0f));
}
} // namespace

Q480AboutWindow::Q480AboutWindow()
{
    background = ImageCache::getFromMemory(KPXBIN::temp_binary_data_12, KPXBIN::temp_binary_data_12Size);

    // A placeholder that stands until a caller sets the text through firmwareLabel().
    firmware.setText(" 0.0.0", dontSendNotification);
    firmware.setColour(Label::textColourId, Colour(0xffe8ebee));
    addAndMakeVisible(firmware);

    const Image piece = background.isValid()
                            ? background.getClippedImage({ closeX, closeY, closeWidth, closeHeight })
                            : Image();
    // Normal, hover and pressed states share one piece with fully transparent overlays, so the
    // button never changes its look. The first argument sizes it to the piece, 62 x 34, which is
    // why resized() sets only its position.
    close.setImages(true, true, true,
                    piece, 1.0f, Colours::white.withAlpha(0.0f),
                    piece, 1.0f, Colours::white.withAlpha(0.0f),
                    piece, 1.0f, Colours::black.withAlpha(0.0f));
    close.addListener(this);
    addAndMakeVisible(close);

    makeInvisibleLink(download, DownloadPageAddress, URL(DownloadPageAddress));
    download.setFont(Font(12.0f), false, Justification::centredLeft);
    addAndMakeVisible(download);

    makeInvisibleLink(contact, ContactPageAddress, URL(ContactPageAddress));
    contact.setFont(Font(12.0f), false, Justification::centredLeft);
    addAndMakeVisible(contact);

    // Spaces are taken out for the link only: "12 34" becomes "tel:1234".
    makeInvisibleLink(phone, SupportPhoneNumber, URL("tel:" + String(SupportPhoneNumber).removeCharacters(" ")));
    addAndMakeVisible(phone);

    setSize(background.isValid() ? background.getWidth() : 398, background.isValid() ? background.getHeight() : 310);
}

Q480AboutWindow::~Q480AboutWindow()
{
    close.removeListener(this);
}

void Q480AboutWindow::paint(Graphics& g)
{
    g.setColour(Colours::grey);
    g.drawRect(getLocalBounds(), 1);
    g.drawImageAt(background, 0, 0);
}

void Q480AboutWindow::resized()
{
    firmware.setBounds(139, 92, 262, 20);
    download.setBounds(139, 132, 262, 20);
    contact.setBounds(139, 175, 262, 20);
    phone.setBounds(139, 220, 262, 20);
    close.setTopLeftPosition(closeX, closeY);
}

void Q480AboutWindow::buttonClicked(Button* button)
{
    if (button != &close)
        return;
    // Outside a DialogWindow there is no modal run to end and the click does nothing.
    if (auto* dialog = findParentComponentOfClass<DialogWindow>())
        dialog->exitModalState(0);
}
