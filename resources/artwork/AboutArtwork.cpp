// SPDX-License-Identifier: GPL-3.0-or-later
// The About window's picture and the maker's emblem.
#include "Artwork.h"
#include "Drawing.h"

namespace q480art
{

juce::Image drawAbout(const AboutTexts& texts)
{
    // The window lays its firmware label and three invisible links over this
    // picture at x 139 on the rows y 92, 132, 175 and 220 (20 high), and its
    // close button over the 62 x 34 piece at (169, 266).
    constexpr int W = 398, H = 310;
    juce::Image image(juce::Image::RGB, W, H, true);
    brushedMetal(image, image.getBounds(), juce::Colour(0xff25282c), 6.0f, 12);
    juce::Graphics g(image);
    juce::ColourGradient shade(juce::Colours::white.withAlpha(0.06f), 0, 0, juce::Colours::black.withAlpha(0.3f), 0, (float) H,
                               false);
    g.setGradientFill(shade);
    g.fillAll();

    // Header: badge, maker's name, product.
    drawMakerBadge(g, { 18, 14, 56, 56 });
    auto word = textPath("MARAVELL", brandFont(28.0f).withExtraKerningFactor(0.14f), { 86, 14, 300, 32 },
                         juce::Justification::centredLeft);
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.fillPath(word, juce::AffineTransform::translation(0, 1.2f));
    juce::ColourGradient chrome(juce::Colour(0xfff4f6f8), 0, 14, juce::Colour(0xff8b9097), 0, 46, false);
    g.setGradientFill(chrome);
    g.fillPath(word);
    auto product = textPath("VELTRIX", sansFont(14.0f, false).withExtraKerningFactor(0.3f), { 88, 48, 200, 18 },
                            juce::Justification::centredLeft);
    printedText(g, product, juce::Colour(0xffd4d8dd), 1.0f);
    printedText(g,
                textPath("Q480  Control Panel", sansFont(15.0f, true), { product.getBounds().getRight() + 8, 48, 200, 18 },
                         juce::Justification::centredLeft),
                brandAccent, 1.0f);
    g.setColour(brandAccent.withAlpha(0.7f));
    g.fillRect(18.0f, 80.0f, (float) W - 36.0f, 1.2f);

    // Captions on the left, values from x 139.
    const juce::Colour caption(0xffa3a8af), link(0xff9ccbff);
    const struct
    {
        int y;
        const char* caption;
        juce::String text;
    } rows[] = {
        { 92, "Firmware version:", {} }, // the window's own label shows the version here
        { 132, "Update page:", texts.downloadPage },
        { 175, "Contact page:", texts.contactPage },
        { 220, "Support phone:", texts.supportPhone },
    };
    for (auto& r : rows)
    {
        printedText(g, textPath(r.caption, sansFont(12.0f, true), { 10.0f, (float) r.y, 124.0f, 20.0f }, juce::Justification::centredRight),
                    caption, 1.0f);
        if (r.text.isNotEmpty())
        {
            // Drawn as links: the window's invisible link buttons lie over them.
            const auto font = sansFont(12.0f, false);
            const juce::Rectangle<float> area(139.0f, (float) r.y, 250.0f, 20.0f);
            g.setColour(link);
            g.setFont(font);
            g.drawText(r.text, area, juce::Justification::centredLeft, true);
            const float width = juce::jmin(area.getWidth(), font.getStringWidthFloat(r.text));
            g.fillRect(area.getX(), area.getCentreY() + font.getAscent() * 0.5f + 1.5f, width, 0.8f);
        }
    }

    // CLOSE: a red-framed push button.
    const juce::Rectangle<float> close(169, 266, 62, 34);
    const auto frame = close.reduced(2.0f);
    juce::DropShadow(juce::Colours::black.withAlpha(0.7f), 4, { 0, 1 }).drawForRectangle(g, frame.toNearestInt());
    juce::ColourGradient capFill(juce::Colour(0xff44484e), 0, frame.getY(), juce::Colour(0xff1b1d21), 0, frame.getBottom(), false);
    g.setGradientFill(capFill);
    g.fillRoundedRectangle(frame, 5.0f);
    g.setColour(juce::Colour(0xffe0302a));
    g.drawRoundedRectangle(frame.reduced(0.8f), 5.0f, 1.8f);
    printedText(g, textPath("CLOSE", sansFont(13.0f, true).withExtraKerningFactor(0.08f), frame), juce::Colour(0xffeef0f2), 1.0f);
    return image;
}

juce::Image drawEmblem()
{
    juce::Image image(juce::Image::ARGB, 256, 256, true);
    juce::Graphics g(image);
    const juce::Rectangle<float> badge(14, 10, 228, 228);
    juce::Path disc;
    disc.addEllipse(badge);
    juce::DropShadow(juce::Colours::black.withAlpha(0.55f), 10, { 0, 4 }).drawForPath(g, disc);
    drawMakerBadge(g, badge);
    return image;
}

} // namespace q480art
