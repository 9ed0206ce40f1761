// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The About window's content: the About picture with the device's firmware
// version, three invisible link areas over the addresses and the phone number
// the picture shows, and a CLOSE button cut from the picture itself.
// 398 x 310, the size of the picture. Shown modally in a dialog window by the
// panel (Help > About).
#include <juce_gui_basics/juce_gui_basics.h>

class Q480AboutWindow : public juce::Component, public juce::Button::Listener
{
public:
    // The picture's CLOSE button: the piece the close button shows.
    static constexpr int closeX = 169, closeY = 266, closeWidth = 62, closeHeight = 34;

    Q480AboutWindow();
    ~Q480AboutWindow() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    // The close button ends the enclosing dialog's modal run with result 0.
    void buttonClicked(juce::Button*) override;

    juce::Label& firmwareLabel() noexcept { return firmware; }
    juce::ImageButton& closeButton() noexcept { return close; }
    juce::HyperlinkButton& downloadLink() noexcept { return download; }
    juce::HyperlinkButton& contactLink() noexcept { return contact; }
    juce::HyperlinkButton& phoneLink() noexcept { return phone; }

private:
    juce::Image background;
    juce::Label firmware;
    juce::ImageButton close;
    juce::HyperlinkButton download, contact, phone;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Q480AboutWindow)
};

// The build's addresses: the maker's firmware download page, its contact page
// and the support telephone number.
extern const char* const DownloadPageAddress;
extern const char* const ContactPageAddress;
extern const char* const SupportPhoneNumber;
