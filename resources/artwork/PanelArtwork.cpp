// SPDX-License-Identifier: GPL-3.0-or-later
// The front panel of the Veltrix Q480, drawn at any size from the fractions that
// place the panel's controls. The panel is drawn twice, once with every lamp dark
// and once with every lamp lit; the lit pictures are the dark one with the lit
// drawing copied in only inside the bounds of the controls that light, so a
// control's cut-out is the only place where the two ever differ.
#include "Artwork.h"
#include "Drawing.h"

#include <cmath>
#include <cstring>

namespace q480art
{

// Holds the table of control positions and paints the panel around it. drawPanelSet runs a
// PanelPainter twice, dark and lit, and then blends the lit areas into copies of the dark picture.
// The painter and the blending both take their rectangles from boundsAt, so artwork and cut-outs
// meet on the same whole pixels. Both paintings must agree in everything that is not a lamp, which
// is why the random grain runs from fixed seeds.
const std::vector<ControlPlace>& controlPlaces()
{
    // Each row gives left, top, width and height as fractions of the panel, then whether
    // drawPanelSet copies the lit drawing there. The table is built on the first call and lives
    // until the program ends, so references into it stay valid. The slider's row is false, yet the
    // mute caption inside its area has a row of its own that lights.
    static const std::vector<ControlPlace> places {
        { "imageButtonPAD1", 0.124617f, 0.644745f, 0.143514f, 0.118623f, true },
        { "imageButtonPAD2", 0.312053f, 0.64536f, 0.144535f, 0.119238f, true },
        { "imageButtonHPF1", 0.123085f, 0.811924f, 0.14811f, 0.118623f, true },
        { "imageButtonHPF2", 0.308478f, 0.811309f, 0.148621f, 0.119852f, true },
        { "imageButtonDIRECT", 0.545965f, 0.408728f, 0.143514f, 0.118623f, true },
        { "imageButtonHP34", 0.771429f, 0.530421f, 0.0675325f, 0.0358814f, true },
        { "imageButtonOUTPUT", 0.731869f, 0.408113f, 0.144535f, 0.119852f, true },
        { "Q480masterSlider", 0.56333f, 0.612784f, 0.295199f, 0.353411f, false },
        { "labelMasterVolume", 0.687013f, 0.895476f, 0.0490519f, 0.0280811f, false },
        { "imageButtonMONO", 0.562338f, 0.533541f, 0.0480519f, 0.0312012f, true },
        { "imageButtonSTEREO", 0.619481f, 0.531981f, 0.0506494f, 0.0312012f, true },
        { "imageButtonMUTE", 0.47855f, 0.258758f, 0.0429009f, 0.0239705f, true },
        { "imageButtonMUTE12", 0.453524f, 0.28949f, 0.0265577f, 0.021512f, true },
        { "imageButtonMUTEHP", 0.487232f, 0.285187f, 0.0245148f, 0.0251998f, true },
        { "imageButtonMUTE34", 0.517875f, 0.290104f, 0.0291113f, 0.0202827f, true },
        { "imageButtonOUT1", 0.606742f, 0.322065f, 0.0127681f, 0.0221266f, true },
        { "imageButtonOUT2", 0.798774f, 0.322065f, 0.0120467f, 0.0221266f, true },
        { "imageButtonOUTHP", 0.701736f, 0.315304f, 0.0372829f, 0.031346f, true },
        { "imageButtonOUT3", 0.632789f, 0.322065f, 0.0132789f, 0.0221266f, true },
        { "imageButtonOUT4", 0.823289f, 0.322065f, 0.0143003f, 0.0221266f, true },
        { "imageButtonMIDI", 0.478039f, 0.204671f, 0.040858f, 0.0276583f, true },
        { "imageButton48V", 0.473442f, 0.169637f, 0.0515832f, 0.0276583f, true },
        { "imageButtonPOWER", 0.467314f, 0.116093f, 0.0648621f, 0.0331695f, true },
        { "imageButtonMUTE_UNMUTE", 0.655771f, 0.763514f, 0.106742f, 0.0307125f, true },
        { "levelMeterIn1", 0.163432f, 0.121082f, 0.0433902f, 0.195076f, true },
        { "levelMeterIn2", 0.353422f, 0.121082f, 0.0433902f, 0.195076f, true },
        { "levelMeterOutL", 0.60572f, 0.121082f, 0.0433902f, 0.195076f, true },
        { "levelMeterOutR", 0.796731f, 0.121082f, 0.0433902f, 0.195076f, true },
    };
    return places;
}

// Finds a row by exact, case-sensitive name in a linear search. An unknown name stops in the
// assertion of a debug build; otherwise the first row, PAD1, is returned, so a mistyped name draws
// its part on top of that button.
const ControlPlace& place(const char* name)
{
    for (auto& c : controlPlaces())
        if (std::strcmp(c.name, name) == 0)
            return c;
    jassertfalse;
    return controlPlaces().front();
}

// The casts cut off the fraction and do not round. At 770 x 641, PAD1 comes to 95.96, 413.28,
// 110.51 and 76.04, which gives the rectangle 95, 413, 110, 76. Changing the rounding here moves
// the artwork and the cut-outs together; changing it in a caller would pull them apart.
juce::Rectangle<int> boundsAt(const ControlPlace& c, int width, int height)
{
    const float w = (float) width, h = (float) height;
    return { (int) (c.px * w), (int) (c.py * h), (int) (c.pw * w), (int) (c.ph * h) };
}

namespace
{
// The lamp colours serve both pictures: lit parts glow in them, and the unlit meter segments use
// the same colours mixed almost to black.
const juce::Colour lampRed { 0xffff2f1f };
const juce::Colour lampYellow { 0xffffc21c };
const juce::Colour lampGreen { 0xff3dff55 };
const juce::Colour printWhite { 0xffd4d8dd };
const juce::Colour printGrey { 0xff9a9fa6 };
const juce::Colour unlitLegend { 0xff5b6068 };
const juce::Colour windowPrint { 0xff878c93 }; // print on the meter window's glass

// Draws one panel picture, all dark or all lit. Positions come from the control
// fractions; everything else is placed in design units of a 770 x 641 panel and
// scaled to the picture's size.
class PanelPainter
{
public:
    // Members are initialised in the order of their declaration, so image has to stay declared
    // before g, which draws into it, and W and H before the scales made from them. The scale s is
    // the mean of sx and sy; strokes, corners and circles use it so that they stay even when the
    // two scales differ slightly.
    PanelPainter(int width, int height, bool lit)
        : image(juce::Image::RGB, width, height, true), g(image), W((float) width), H((float) height),
          sx(W / 770.0f), sy(H / 641.0f), s(0.5f * (sx + sy)), lit(lit)
    {
    }

    // Later parts cover earlier ones. The metal has to come first because it fills the whole
    // picture, and sections() has to precede the buttons so that the engraved frames lie beneath
    // them.
    juce::Image paint()
    {
        background();
        meterWindow();
        logo();
        sections();
        directAndOutput();
        channels();
        knob();
        return image;
    }

private:
    juce::Image image;
    juce::Graphics g;
    const float W, H, sx, sy, s;
    const bool lit;

    // Going through the same whole-pixel bounds as drawPanelSet keeps each legend inside the area
    // that is later copied. Parts placed with d() or dp() do not follow the control table, so
    // moving a control may mean moving its frame or window by hand.
    juce::Rectangle<float> ctl(const char* name) const { return boundsAt(place(name), (int) W, (int) H).toFloat(); }
    juce::Rectangle<float> d(float x, float y, float w, float h) const { return { x * sx, y * sy, w * sx, h * sy }; }
    juce::Point<float> dp(float x, float y) const { return { x * sx, y * sy }; }

    // A legend that lights: dim and unlit in the dark picture, glowing when lit.
    // Small legends get a tighter bloom so that they stay legible.
    void legend(const juce::Path& glyphs, juce::Colour colour, juce::Colour unlit = unlitLegend)
    {
        if (lit)
        {
            // The glyph height sets both bloom and strength. At s = 1, glyphs 8 pixels high get a
            // bloom of 2 and a strength of 0.5; from 12.8 pixels the bloom stays at 3.2, and from
            // 16 the strength is 1. Below 7.2 pixels the strength stops falling at 0.45.
            const float h = glyphs.getBounds().getHeight();
            glowingShape(g, glyphs, colour, juce::jmin(3.2f * s, 0.25f * h), juce::jlimit(0.45f, 1.0f, h / 16.0f));
        }
        else
            printedText(g, glyphs, unlit, s);
    }

    void legendText(const juce::String& text, juce::Rectangle<float> area, float height, juce::Colour colour,
                    juce::Colour unlit = unlitLegend)
    {
        legend(textPath(text, sansFont(height, true), area), colour, unlit);
    }

    void narrowLegend(const juce::String& text, juce::Rectangle<float> area, float height, juce::Colour colour)
    {
        legend(textPath(text, narrowFont(height), area), colour);
    }

    void background()
    {
        // The fixed seed gives the dark and the lit painting the same grain. With different grain,
        // each copied control would show as a patch of foreign metal in the lit picture.
        brushedMetal(image, image.getBounds(), juce::Colour(0xff2c2f34), 7.0f, 480);
        // Light falls from above: brighter top, darker bottom.
        juce::ColourGradient shade(juce::Colours::white.withAlpha(0.07f), 0, 0, juce::Colours::black.withAlpha(0.25f), 0, H,
                                   false);
        g.setGradientFill(shade);
        g.fillAll();
        // A broad soft light from above the middle, falling off towards the corners.
        juce::ColourGradient pool(juce::Colours::white.withAlpha(0.06f), W * 0.45f, -H * 0.15f, juce::Colours::black.withAlpha(0.22f),
                                  W * 1.05f, H * 1.1f, true);
        // This gradient is radial: its first point, above the top edge, is the centre, and the
        // distance to the second point, beyond the lower right corner, is the radius. The whole
        // plate therefore lies within the falloff.
        g.setGradientFill(pool);
        g.fillAll();
        // Bevelled edge of the front plate.
        const auto plate = image.getBounds().toFloat();
        for (int i = 0; i < 3; ++i)
        {
            // Each line is s thick and centred half a thickness further in, so the three lie side
            // by side without gaps. The highlight fades through alpha 0.16, 0.11 and 0.06, the
            // shadow through 0.55, 0.40 and 0.25.
            const float inset = (0.5f + (float) i) * s;
            g.setColour(juce::Colours::white.withAlpha(0.16f - 0.05f * (float) i));
            g.drawLine(inset, inset, W - inset, inset, s);
            g.drawLine(inset, inset, inset, H - inset, s);
            g.setColour(juce::Colours::black.withAlpha(0.55f - 0.15f * (float) i));
            g.drawLine(inset, H - inset, W - inset, H - inset, s);
            g.drawLine(W - inset, inset, W - inset, H - inset, s);
        }
        juce::ignoreUnused(plate);
        drawScrew(g, dp(22, 22), 7.5f * s, 0.2f);
        drawScrew(g, dp(748, 22), 7.5f * s, 0.7f);
        drawScrew(g, dp(22, 619), 7.5f * s, 0.45f);
        drawScrew(g, dp(748, 619), 7.5f * s, 0.05f);
    }

    // A dark outline with a faint light one 1.2 units below it reads as a groove under light from
    // above. Swapping the two would make the frame look raised.
    void engravedFrame(juce::Rectangle<float> r, float corner)
    {
        g.setColour(juce::Colours::black.withAlpha(0.55f));
        g.drawRoundedRectangle(r, corner, 1.2f * s);
        g.setColour(juce::Colours::white.withAlpha(0.09f));
        g.drawRoundedRectangle(r.translated(0.0f, 1.2f * s), corner, 1.0f * s);
    }

    // ----- meter window -----------------------------------------------------------
    void meterWindow()
    {
        // The window is given in design units, from 92 to 678 across and 56 to 234 down, while the
        // lamps in it come from the control table. It has to stay large enough to enclose the four
        // meters, the output digits and the status legends.
        const auto win = d(92, 56, 586, 178);
        const float corner = 9.0f * s;
        // Recess: shadow of the bezel falling into the window.
        juce::DropShadow(juce::Colours::black.withAlpha(0.9f), juce::roundToInt(8 * s), { 0, juce::roundToInt(2 * s) })
            .drawForRectangle(g, win.toNearestInt());
        juce::ColourGradient glass(juce::Colour(0xff0b0c0f), 0, win.getY(), juce::Colour(0xff050607), 0, win.getBottom(), false);
        g.setGradientFill(glass);
        g.fillRoundedRectangle(win, corner);
        // Inner shadow along the top edge.
        juce::ColourGradient inner(juce::Colours::black.withAlpha(0.8f), 0, win.getY(), juce::Colours::transparentBlack, 0,
                                   win.getY() + 10 * s, false);
        g.setGradientFill(inner);
        g.fillRoundedRectangle(win, corner);

        // The glass is already painted here, so columns, scales and legends land on top of it. The
        // reflection and the bezel follow after them.
        for (auto* m : { "levelMeterIn1", "levelMeterIn2", "levelMeterOutL", "levelMeterOutR" })
            meterColumn(ctl(m));

        // The scales fill the gap within each pair of meters, from the right edge of the left
        // column to the left edge of the right one.
        dbScale(ctl("levelMeterIn1").getRight(), ctl("levelMeterIn2").getX());
        dbScale(ctl("levelMeterOutL").getRight(), ctl("levelMeterOutR").getX());

        const float capH = 12.5f * s;
        const float capY = ctl("levelMeterIn1").getBottom() + 3.0f * s;
        for (auto [m, text] : { std::pair { "levelMeterIn1", "CH 1" }, std::pair { "levelMeterIn2", "CH 2" } })
        {
            auto r = ctl(m);
            printedText(g, textPath(text, sansFont(capH, true), { r.getCentreX() - 30 * s, capY, 60 * s, capH * 1.3f }),
                        printGrey, s);
        }
        // 1 L 3 and 2 R 4: each digit is its own lamp, the letters are print.
        const float digitH = ctl("imageButtonOUT1").getHeight() * 1.1f;
        for (auto* n : { "imageButtonOUT1", "imageButtonOUT2", "imageButtonOUT3", "imageButtonOUT4" })
        {
            const auto r = ctl(n);
            // The digit is the last character of the control's name, so "imageButtonOUT3" yields
            // "3". A name added to this list has to end in the digit it should show.
            const juce::String digit = juce::String::charToString(juce::juce_wchar(n[std::strlen(n) - 1]));
            narrowLegend(digit, r, digitH, lampGreen);
        }
        // Returns the gap between two controls, with the top and height of the first; a has to be
        // the left one or the width turns negative. At 770 x 641 OUT1 ends at 476 and OUT3 starts
        // at 487, a gap of 11 pixels, which the callers widen by 2 units on each side to give the
        // letter room.
        auto between = [&](const char* a, const char* b) {
            const auto ra = ctl(a), rb = ctl(b);
            return juce::Rectangle<float>(ra.getRight(), ra.getY(), rb.getX() - ra.getRight(), ra.getHeight());
        };
        printedText(g, textPath("L", narrowFont(digitH), between("imageButtonOUT1", "imageButtonOUT3").expanded(2 * s, 0)),
                    windowPrint, s);
        printedText(g, textPath("R", narrowFont(digitH), between("imageButtonOUT2", "imageButtonOUT4").expanded(2 * s, 0)),
                    windowPrint, s);
        legend(headphonePath(ctl("imageButtonOUTHP").reduced(3.5f * s, 2.5f * s)), lampGreen);

        // The status legends have to be drawn before the reflection, which would otherwise pass
        // beneath them.
        statusColumn();

        // Reflection on the glass, over everything inside the window.
        juce::Path sheen;
        // The reflection is a slanted band from the left edge, 42% of the window's width at the
        // top and 30% at the bottom. For the 586-unit window that is about 246 and 176 units.
        sheen.startNewSubPath(win.getX(), win.getY());
        sheen.lineTo(win.getX() + win.getWidth() * 0.42f, win.getY());
        sheen.lineTo(win.getX() + win.getWidth() * 0.30f, win.getBottom());
        sheen.lineTo(win.getX(), win.getBottom());
        sheen.closeSubPath();
        juce::ColourGradient refl(juce::Colours::white.withAlpha(0.045f), win.getX(), win.getY(),
                                  juce::Colours::white.withAlpha(0.0f), win.getX() + win.getWidth() * 0.4f, win.getBottom(),
                                  false);
        g.setGradientFill(refl);
        g.fillPath(sheen);
        // Bezel: dark above (the window sits lower than the plate), light below.
        juce::ColourGradient bezel(juce::Colours::black, 0, win.getY(), juce::Colours::white.withAlpha(0.35f), 0,
                                   win.getBottom(), false);
        g.setGradientFill(bezel);
        g.drawRoundedRectangle(win, corner, 1.6f * s);
    }

    void meterColumn(juce::Rectangle<float> m)
    {
        // The column's slot in the glass.
        g.setColour(juce::Colours::black.withAlpha(0.65f));
        g.fillRoundedRectangle(m.reduced(1.0f * s, 0.5f * s), 2.5f * s);
        // Six equal cells from the top: one red, two yellow, three green. At 770 x 641 the column
        // is 33 x 125 pixels, so a cell is about 20.8 high and its LED about 20.5 x 10.4. dbScale
        // divides the height in the same way, so a change in the number of cells has to be made in
        // both.
        const float cell = m.getHeight() / 6.0f;
        for (int k = 0; k < 6; ++k)
        {
            const auto colour = k == 0 ? lampRed : (k < 3 ? lampYellow : lampGreen);
            const auto cellArea = juce::Rectangle<float>(m.getX(), m.getY() + cell * (float) k, m.getWidth(), cell);
            const auto led = cellArea.withSizeKeepingCentre(m.getWidth() * 0.62f, cell * 0.50f);
            meterLed(led, colour);
        }
    }

    void meterLed(juce::Rectangle<float> led, juce::Colour colour)
    {
        const float corner = 1.6f * s;
        juce::Path shape;
        shape.addRoundedRectangle(led, corner);
        if (lit)
        {
            // Two shadows without offset act as the glow, a wide faint one and a tight strong one.
            // They come before the body, which covers their middle and leaves only the halo around
            // the LED.
            juce::DropShadow(colour.withAlpha(0.55f), juce::roundToInt(6.0f * s), {}).drawForPath(g, shape);
            juce::DropShadow(colour.withAlpha(0.9f), juce::roundToInt(3.0f * s), {}).drawForPath(g, shape);
            // The radial gradient runs from the centre to the corner of the LED, so the middle is
            // more than half white and the pure lamp colour is reached only at the corners.
            juce::ColourGradient body(colour.interpolatedWith(juce::Colours::white, 0.55f), led.getCentreX(), led.getCentreY(),
                                      colour, led.getX(), led.getY(), true);
            g.setGradientFill(body);
            g.fillPath(shape);
        }
        else
        {
            // Dark tinted glass: the lamp's colour barely shows through.
            juce::ColourGradient body(colour.interpolatedWith(juce::Colours::black, 0.78f), 0, led.getY(),
                                      colour.interpolatedWith(juce::Colours::black, 0.90f), 0, led.getBottom(), false);
            g.setGradientFill(body);
            g.fillPath(shape);
            g.setColour(juce::Colours::black.withAlpha(0.7f));
            g.strokePath(shape, juce::PathStrokeType(0.8f * s));
        }
        // Specular highlight along the upper edge of the lens.
        g.setColour(juce::Colours::white.withAlpha(lit ? 0.35f : 0.13f));
        g.fillRoundedRectangle(led.reduced(1.2f * s, 0).withHeight(led.getHeight() * 0.28f).translated(0, 0.6f * s),
                               corner * 0.6f);
    }

    void dbScale(float left, float right)
    {
        // Both scales take their height from the first input meter. That works because all four
        // meters have the same top and height in the table; if one pair moved, its marks would no
        // longer line up.
        const auto m = ctl("levelMeterIn1");
        const float cell = m.getHeight() / 6.0f;
        // The marks run from top to bottom in step with the LEDs of meterColumn, so "0dB" stands
        // beside the red one.
        const char* marks[] = { "0dB", "-3dB", "-8dB", "-14dB", "-22dB", "-44dB" };
        const float cx = 0.5f * (left + right);
        const float textW = 40.0f * s;
        for (int k = 0; k < 6; ++k)
        {
            // The half cell puts the mark level with the middle of its LED. At 770 x 641 the first
            // mark is at about 87.4 and the last at about 191.6.
            const float y = m.getY() + cell * ((float) k + 0.5f);
            printedText(g, textPath(marks[k], sansFont(10.5f * s, false), { cx - textW * 0.5f, y - 6.5f * s, textW, 13 * s }),
                        printGrey, s);
            g.setColour(printGrey.withAlpha(0.35f));
            // The lines stop 4 units short of the columns and 3 short of the text. Between the
            // input meters at 770 x 641, with edges at 158 and 272, the text takes 195 to 235 and
            // the lines run from 162 to 192 and from 238 to 268.
            g.drawLine(left + 4 * s, y, cx - textW * 0.5f - 3 * s, y, 0.8f * s);
            g.drawLine(cx + textW * 0.5f + 3 * s, y, right - 4 * s, y, 0.8f * s);
        }
    }

    void statusColumn()
    {
        for (auto [n, text] : { std::pair { "imageButtonPOWER", "POWER" }, std::pair { "imageButton48V", "+48v" },
                                std::pair { "imageButtonMIDI", "MIDI" } })
        {
            // The side insets hold the letters away from the rim of the control, where copyInside
            // fades the lit drawing out. The font height may equal or slightly exceed the
            // control's height, as it does for the mute legends, because capitals fill only part
            // of a font's height.
            const auto r = ctl(n);
            narrowLegend(text, r.reduced(1.5f * s, 0), r.getHeight() * 1.0f, lampGreen);
        }
        const auto mute = ctl("imageButtonMUTE");
        narrowLegend("MUTE", mute.reduced(1.0f * s, 0), mute.getHeight() * 1.05f, lampRed);
        const auto m12 = ctl("imageButtonMUTE12"), m34 = ctl("imageButtonMUTE34");
        narrowLegend("1+2", m12.reduced(0.5f * s, 0), m12.getHeight() * 1.05f, lampRed);
        narrowLegend("3+4", m34.reduced(0.5f * s, 0), m34.getHeight() * 1.05f, lampRed);
        legend(headphonePath(ctl("imageButtonMUTEHP").reduced(2.0f * s, 2.0f * s)), lampRed);
    }

    // ----- brand -------------------------------------------------------------------
    void logo()
    {
        const auto badge = d(44, 262, 58, 58);
        // The shadow is drawn first so that the badge covers its middle and only the soft edge
        // remains visible below and around the disc.
        juce::DropShadow(juce::Colours::black.withAlpha(0.8f), juce::roundToInt(6 * s), { 0, juce::roundToInt(2 * s) })
            .drawForPath(g, [&] { juce::Path p; p.addEllipse(badge); return p; }());
        drawMakerBadge(g, badge);

        auto word = brandFont(33.0f * sy).withExtraKerningFactor(0.16f);
        const auto wordArea = d(114, 262, 270, 36);
        auto wordPath = textPath("MARAVELL", word, wordArea, juce::Justification::centredLeft);
        // The gradient spans the text area and not the glyphs, so the shading depends on where the
        // letters sit within the area. The extra stop at 0.55 keeps the upper half bright and puts
        // most of the darkening in the lower half.
        juce::ColourGradient chrome(juce::Colour(0xfff4f6f8), 0, wordArea.getY(), juce::Colour(0xff8b9097), 0,
                                    wordArea.getBottom(), false);
        chrome.addColour(0.55, juce::Colour(0xffc5cad0));
        g.setColour(juce::Colours::black.withAlpha(0.6f));
        g.fillPath(wordPath, juce::AffineTransform::translation(0, 1.5f * s));
        g.setGradientFill(chrome);
        g.fillPath(wordPath);

        // Product line: "VELTRIX" spaced out, the model in the brand colour.
        const auto line = d(116, 302, 270, 22);
        auto veltrix = textPath("VELTRIX", sansFont(17.0f * sy, false).withExtraKerningFactor(0.35f), line,
                                juce::Justification::centredLeft);
        printedText(g, veltrix, printWhite, s);
        // The model name starts 10 units after the measured right edge of the word before it. The
        // sans font depends on which families are installed, so a fixed position could leave a gap
        // or an overlap.
        const float vr = veltrix.getBounds().getRight();
        auto model = textPath("Q480", sansFont(19.0f * sy, true).withExtraKerningFactor(0.05f),
                              line.withLeft(vr + 10 * sx), juce::Justification::centredLeft);
        printedText(g, model, brandAccent, s);

        g.setColour(brandAccent.withAlpha(0.75f));
        g.fillRect(d(116, 331, 262, 1.4f));
        // The middle dot is written as its two UTF-8 bytes and wrapped in CharPointer_UTF8,
        // because juce::String expects plain ASCII when it is built directly from a char pointer.
        printedText(g,
                    textPath(juce::String(juce::CharPointer_UTF8("USB AUDIO INTERFACE  \xc2\xb7  2 IN / 4 OUT")), sansFont(9.5f * sy, false).withExtraKerningFactor(0.12f),
                             d(116, 336, 270, 14), juce::Justification::centredLeft),
                    printGrey, s);
    }

    void sections()
    {
        // These frames are fixed in design units around buttons placed by fractions. The first
        // encloses the PAD and HPF buttons, the second the DIRECT and OUTPUT buttons with the
        // captions below them.
        engravedFrame(d(80, 384, 290, 224), 8 * s);
        engravedFrame(d(404, 250, 290, 132), 8 * s);
        for (auto [n, text] : { std::pair { "imageButtonPAD1", "CHANNEL 1" }, std::pair { "imageButtonPAD2", "CHANNEL 2" } })
        {
            const auto r = ctl(n);
            printedText(g, textPath(text, sansFont(11.5f * sy, true).withExtraKerningFactor(0.08f), { r.getCentreX() - 60 * s, 393 * sy, 120 * s, 16 * sy }),
                        printWhite, s);
        }
    }

    // ----- push buttons ------------------------------------------------------------
    // A square-ish push button with a light ring around its cap; the legend is
    // drawn by `drawLegend` into the cap's area.
    template <typename LegendFn>
    void pushButton(juce::Rectangle<float> b, LegendFn&& drawLegend)
    {
        // Cap, ring and well are nested by fixed margins, and their corner radii grow by the same
        // amounts (6, 9.2 and 11.6 units) so that the outlines stay parallel. At 770 x 641 the
        // DIRECT button is 110 x 76 pixels, its cap about 75 x 47 and its well 86 x 58. The
        // remaining 12 pixels at the sides and 9 above and below give the glow room to fade before
        // the cut-out ends.
        const auto cap = b.reduced(b.getWidth() * 0.16f, b.getHeight() * 0.19f);
        const float corner = 6.0f * s;
        const auto ring = cap.expanded(3.2f * s);
        const auto well = ring.expanded(2.4f * s);

        // The well in the plate.
        juce::ColourGradient wellFill(juce::Colour(0xff060708), 0, well.getY(), juce::Colour(0xff1c1e22), 0, well.getBottom(),
                                      false);
        g.setGradientFill(wellFill);
        g.fillRoundedRectangle(well, corner + 5.6f * s);
        g.setColour(juce::Colours::white.withAlpha(0.12f));
        g.drawRoundedRectangle(well.translated(0, 0.8f * s), corner + 5.6f * s, 0.9f * s);

        // The light ring (frosted light guide).
        juce::Path ringPath;
        ringPath.addRoundedRectangle(ring, corner + 3.2f * s);
        // The ring is filled as a solid shape in both states and becomes a ring only when the cap
        // is painted over its middle. The cap therefore has to be drawn afterwards.
        if (lit)
        {
            juce::DropShadow(lampGreen.withAlpha(0.95f), juce::roundToInt(5.5f * s), {}).drawForPath(g, ringPath);
            juce::ColourGradient light(lampGreen.interpolatedWith(juce::Colours::white, 0.6f), ring.getCentreX(),
                                       ring.getCentreY(), lampGreen, ring.getX(), ring.getY(), true);
            g.setGradientFill(light);
            g.fillPath(ringPath);
        }
        else
        {
            juce::ColourGradient frost(juce::Colour(0xff2f3a33), 0, ring.getY(), juce::Colour(0xff141a16), 0, ring.getBottom(),
                                       false);
            g.setGradientFill(frost);
            g.fillPath(ringPath);
        }

        // The cap: satin black with a soft top highlight and a shadow on the ring.
        juce::Path capPath;
        capPath.addRoundedRectangle(cap, corner);
        juce::DropShadow(juce::Colours::black.withAlpha(0.85f), juce::roundToInt(3.0f * s), { 0, juce::roundToInt(1.5f * s) })
            .drawForPath(g, capPath);
        juce::ColourGradient capFill(juce::Colour(0xff45494f), 0, cap.getY(), juce::Colour(0xff1b1d21), 0, cap.getBottom(),
                                     false);
        // The early stop makes the cap darken quickly within its top 18% and slowly from there on,
        // which gives the soft edge of light at the top.
        capFill.addColour(0.18, juce::Colour(0xff34373c));
        g.setGradientFill(capFill);
        g.fillPath(capPath);
        juce::ColourGradient rim(juce::Colours::white.withAlpha(0.35f), 0, cap.getY(), juce::Colours::white.withAlpha(0.0f), 0,
                                 cap.getY() + cap.getHeight() * 0.35f, false);
        g.setGradientFill(rim);
        g.strokePath(capPath, juce::PathStrokeType(1.0f * s));
        if (lit)
        {
            // Light leaking into the cap's edges from the ring.
            juce::ColourGradient spill(lampGreen.withAlpha(0.0f), cap.getCentreX(), cap.getCentreY(), lampGreen.withAlpha(0.22f),
                                       cap.getX(), cap.getY(), true);
            g.setGradientFill(spill);
            g.fillPath(capPath);
        }
        // The legend comes last so that the light spilling onto the cap does not tint it. It
        // receives the cap and not the whole button, so its size and centring follow the visible
        // surface.
        drawLegend(cap);
    }

    // Unlike legend(), this prints the unlit text in white, so a button can be read while its lamp
    // is off. The bloom does not depend on the glyph height here, and the inset of 4 units on each
    // side keeps the text off the rounded edge.
    void capLegendText(const juce::String& text, juce::Rectangle<float> cap, float height)
    {
        auto glyphs = textPath(text, sansFont(height, true).withExtraKerningFactor(0.06f), cap.reduced(4 * s, 0));
        if (lit)
            glowingShape(g, glyphs, lampGreen, 2.5f * s, 0.8f);
        else
            printedText(g, glyphs, printWhite, s);
    }

    void directAndOutput()
    {
        pushButton(ctl("imageButtonDIRECT"), [&](auto cap) { capLegendText("DIRECT", cap, 13.0f * sy); });
        pushButton(ctl("imageButtonOUTPUT"), [&](auto cap) { capLegendText("OUTPUT", cap, 13.0f * sy); });

        const auto mono = ctl("imageButtonMONO"), stereo = ctl("imageButtonSTEREO");
        const float capH = 13.0f * sy;
        // Both captions on one line: the part of height that the two bounds share.
        const float lineTop = juce::jmax(mono.getY(), stereo.getY());
        const float lineBottom = juce::jmin(mono.getBottom(), stereo.getBottom());
        // At 770 x 641 the bounds of the two captions run from 341 to 360 and from 340 to 359, so
        // both texts are centred in 341 to 359. withY has to come first: it moves the rectangle
        // and keeps its height, and withBottom then trims that height. The other way round, the
        // stereo caption would end at 360.
        legendText("Mono", mono.withY(lineTop).withBottom(lineBottom), capH, lampGreen, printGrey);
        legendText("Stereo", stereo.withY(lineTop).withBottom(lineBottom), capH, lampGreen, printGrey);
        printedText(g,
                    textPath("/", sansFont(capH, true),
                             { mono.getRight(), mono.getY(), stereo.getX() - mono.getRight(), mono.getHeight() }),
                    printGrey, s);

        const auto hp34 = ctl("imageButtonHP34");
        // The headphone sign takes the left 42% of the control and the "3+4" starts 3 units to its
        // right. Both go into one path, so legend() works out a single bloom from their joint
        // height and they glow as one lamp.
        const auto hpSign = hp34.withWidth(hp34.getWidth() * 0.42f).reduced(2.0f * s, 3.0f * s);
        juce::Path hp34Path = headphonePath(hpSign);
        hp34Path.addPath(textPath("3+4", sansFont(capH, true), hp34.withLeft(hpSign.getRight() + 3.0f * s).withTrimmedRight(2 * s),
                                  juce::Justification::centredLeft));
        legend(hp34Path, lampGreen, printGrey);

        const auto direct = ctl("imageButtonDIRECT"), output = ctl("imageButtonOUTPUT");
        // The hint starts below the lower of the two caption rows. At 770 x 641 they end at 360
        // and 361, so it begins at about 361.5, inside the frame that sections() drew.
        const float dcY = juce::jmax(mono.getBottom(), hp34.getBottom()) + 0.5f * sy;
        for (auto r : { direct, output })
            printedText(g, textPath("(Double-click)", sansFont(10.5f * sy, false), { r.getCentreX() - 45 * s, dcY, 90 * s, 13 * sy }),
                        printGrey, s);
    }

    void channels()
    {
        for (auto* n : { "imageButtonPAD1", "imageButtonPAD2" })
            pushButton(ctl(n), [&](auto cap) { capLegendText("PAD", cap, 15.0f * sy); });
        for (auto* n : { "imageButtonHPF1", "imageButtonHPF2" })
            pushButton(ctl(n), [&](auto cap) {
                // High-pass: low on the left, a rising slope, then flat to the right.
                const auto a = cap.withSizeKeepingCentre(cap.getHeight() * 1.05f, cap.getHeight() * 0.42f);
                juce::Path curve;
                curve.startNewSubPath(a.getX(), a.getBottom());
                curve.lineTo(a.getX() + a.getWidth() * 0.38f, a.getY());
                curve.lineTo(a.getRight(), a.getY());
                juce::Path stroke;
                // Both drawing helpers take filled shapes, so the open curve is first turned into
                // the outline of a stroke 2.3 units wide. Passing the bare curve would fill the
                // area between its ends.
                juce::PathStrokeType(2.3f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                    .createStrokedPath(stroke, curve);
                if (lit)
                    glowingShape(g, stroke, lampGreen, 2.5f * s, 0.8f);
                else
                    printedText(g, stroke, printWhite, s);
            });
    }

    // ----- the volume knob -----------------------------------------------------------
    void knob()
    {
        const auto caption = ctl("imageButtonMUTE_UNMUTE");
        const auto label = ctl("labelMasterVolume");
        // The knob is centred across on the mute caption, which sits on its glass, but its height
        // of 487 is a design value of its own. If the caption moves up or down in the table, this
        // number has to follow.
        const juce::Point<float> c(caption.getCentreX() + 1.0f * sx, 487.0f * sy);
        // The discs are painted from the largest to the smallest, each covering the middle of the
        // one before. The radii must keep this order or an inner part hides an outer one.
        const float R = 70.0f * s;    // skirt
        const float face = 59.5f * s; // spun face
        const float capR = 47.0f * s; // dark glass centre

        // Scale around the knob: 7 o'clock to 5 o'clock.
        const float a0 = juce::MathConstants<float>::pi * 1.25f, a1 = juce::MathConstants<float>::pi * 2.75f;
        // The 31 marks lie 9 degrees apart over 270 degrees, and every fifth is a longer major
        // one, which makes seven. Angles run clockwise from the top: mark 0 points to the lower
        // left, mark 15 straight up and mark 30 to the lower right.
        for (int i = 0; i <= 30; ++i)
        {
            const float a = a0 + (a1 - a0) * (float) i / 30.0f;
            const bool major = i % 5 == 0;
            const float r0 = R + 4.0f * s, r1 = R + (major ? 10.0f : 7.0f) * s;
            const juce::Point<float> u(std::sin(a), -std::cos(a));
            g.setColour(major ? printWhite : printGrey.withAlpha(0.8f));
            g.drawLine({ c + u * r0, c + u * r1 }, (major ? 1.6f : 1.0f) * s);
        }

        juce::Path skirt;
        skirt.addEllipse(juce::Rectangle<float>(2 * R, 2 * R).withCentre(c));
        juce::DropShadow(juce::Colours::black.withAlpha(0.85f), juce::roundToInt(14 * s), { 0, juce::roundToInt(6 * s) })
            .drawForPath(g, skirt);
        // Knurled skirt: fine ridges catching the light from above.
        spunMetal(c, R, 0.62f, 0.16f);
        // Sixty dark and sixty light lines alternate, 3 degrees apart. The light ones follow the
        // height on the rim: at the top u.y is -1, light is 1 and the alpha 0.35, while at the
        // bottom light is 0 and the alpha 0.10.
        for (int i = 0; i < 120; ++i)
        {
            const float a = juce::MathConstants<float>::twoPi * (float) i / 120.0f;
            const juce::Point<float> u(std::sin(a), -std::cos(a));
            const float light = 0.5f + 0.5f * -u.y;
            g.setColour((i % 2 ? juce::Colours::black : juce::Colours::white).withAlpha(i % 2 ? 0.35f : 0.10f + 0.25f * light));
            g.drawLine({ c + u * (face + 1.5f * s), c + u * (R - 0.8f * s) }, 1.1f * s);
        }
        g.setColour(juce::Colours::black.withAlpha(0.8f));
        g.drawEllipse(juce::Rectangle<float>(2 * R, 2 * R).withCentre(c), 1.0f * s);

        // Bevel between skirt and face.
        const auto faceBox = juce::Rectangle<float>(2 * face, 2 * face).withCentre(c);
        juce::ColourGradient bevel(juce::Colours::white, c.x, faceBox.getY(), juce::Colour(0xff33363a), c.x, faceBox.getBottom(),
                                   false);
        g.setGradientFill(bevel);
        // This disc reaches 1.6 units beyond the face, just past the inner ends of the ridges at
        // 1.5, so no gap shows between them. The face painted next leaves only this rim visible.
        g.fillEllipse(faceBox.expanded(1.6f * s));
        spunMetal(c, face, 0.78f, 0.2f);

        // Dark glass centre with the mute legend.
        const auto capBox = juce::Rectangle<float>(2 * capR, 2 * capR).withCentre(c);
        // This gradient runs the opposite way to the bevel, dark at the top and bright at the
        // bottom, so the glass looks sunk into the face and not set on top of it.
        juce::ColourGradient rimLight(juce::Colour(0xff2b2e33), c.x, capBox.getY(), juce::Colours::white.withAlpha(0.9f), c.x,
                                      capBox.getBottom(), false);
        g.setGradientFill(rimLight);
        g.fillEllipse(capBox.expanded(1.4f * s));
        juce::ColourGradient capFill(juce::Colour(0xff1d2024), c.x, capBox.getY(), juce::Colour(0xff08090b), c.x,
                                     capBox.getBottom(), false);
        g.setGradientFill(capFill);
        g.fillEllipse(capBox);
        juce::ColourGradient gloss(juce::Colours::white.withAlpha(0.16f), c.x, capBox.getY(), juce::Colours::white.withAlpha(0.0f),
                                   c.x, c.y - capR * 0.1f, false);
        g.setGradientFill(gloss);
        // The gloss is an ellipse in the upper half of the glass. Its gradient reaches zero at a
        // tenth of the radius above the centre, right at the lower end of the ellipse, so no edge
        // shows there.
        g.fillEllipse(capBox.reduced(capR * 0.18f, 0).withHeight(capR * 0.85f).translated(0, capR * 0.06f));

        // Small maker's mark above the legend.
        auto mark = makerMarkTrace(juce::Rectangle<float>(24 * s, 15 * s).withCentre({ c.x, c.y - 22 * s }));
        g.setColour(juce::Colour(0xff6d7279));
        g.strokePath(mark, juce::PathStrokeType(1.6f * s, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));

        // The caption is split into the action and the hint below it, with an overlap of 2% of the
        // height. At 19 pixels the upper line takes 0 to about 11 and the lower one about 10.6 to
        // 19.
        const auto top = caption.withHeight(caption.getHeight() * 0.58f);
        const auto bottom = caption.withTrimmedTop(caption.getHeight() * 0.56f);
        // The two pictures differ in wording here and not only in light: the dark one reads
        // "MUTE", the lit one "UN-MUTE". The new word replaces the old one because the control's
        // area is copied from the lit drawing. The hint below is drawn alike in both.
        if (lit)
            glowingShape(g, textPath("UN-MUTE", sansFont(top.getHeight() * 0.98f, true), top.reduced(2 * s, 0)), lampRed, 2.6f * s);
        else
            printedText(g, textPath("MUTE", sansFont(top.getHeight() * 0.98f, true), top.reduced(2 * s, 0)), juce::Colour(0xff8c9198),
                        s);
        printedText(g, textPath("(Double-click)", sansFont(bottom.getHeight() * 0.95f, false), bottom.reduced(3 * s, 0)),
                    juce::Colour(0xff80858c), s);

        // "Volume" over the white box that the volume label writes in.
        printedText(g, textPath("Volume", sansFont(11.5f * sy, true), { label.getCentreX() - 30 * s, label.getY() - 14.5f * sy, 60 * s, 13 * sy }),
                    printWhite, s);
        // The label's row does not light, so this box looks the same in all the pictures of a set.
        // Its shadow goes first, since the white fill has to cover the middle of it.
        juce::DropShadow(juce::Colours::black.withAlpha(0.7f), juce::roundToInt(3 * s), { 0, juce::roundToInt(1 * s) })
            .drawForRectangle(g, label.toNearestInt());
        juce::ColourGradient paper(juce::Colour(0xffeef0f2), 0, label.getY(), juce::Colours::white, 0, label.getBottom(), false);
        g.setGradientFill(paper);
        g.fillRoundedRectangle(label, 1.5f * s);
        g.setColour(juce::Colours::black.withAlpha(0.25f));
        g.drawRoundedRectangle(label.reduced(0.5f), 1.5f * s, 0.8f);
    }

    // Spun (turned) metal disc: brightness depends on the angle, as on a turned
    // surface, with fine concentric tool marks.
    void spunMetal(juce::Point<float> c, float radius, float level, float contrast)
    {
        const int wedges = 180;
        // A generator of its own with a fixed seed repeats the same noise in each painting. With a
        // shared or time-based one, the knob in the lit drawing would not match the dark one
        // around the mute caption.
        juce::Random rng(71);
        for (int i = 0; i < wedges; ++i)
        {
            const float a = juce::MathConstants<float>::twoPi * (float) i / (float) wedges;
            // A wedge spans 2 degrees, about 0.035 radians, and reaches 0.004 further into the
            // next one. Without the overlap the antialiased edges would let the background through
            // as thin spokes.
            const float a2 = juce::MathConstants<float>::twoPi * (float) (i + 1) / (float) wedges + 0.004f;
            // The first cosine gives two bright lobes on opposite sides, the second adds a finer
            // ripple and the last term slight noise. For the face (0.78 and 0.2), before noise, a
            // = 0.5 gives about 0.93 or grey 237, and a quarter turn later about 0.53 or grey 135.
            const float b = level + contrast * std::cos(2.0f * (a - 0.5f)) + 0.05f * std::cos(4.0f * a + 1.3f)
                            + 0.015f * (rng.nextFloat() - 0.5f);
            juce::Path wedge;
            wedge.startNewSubPath(c);
            wedge.addCentredArc(c.x, c.y, radius, radius, 0.0f, a, a2, false);
            wedge.closeSubPath();
            const auto v = (juce::uint8) juce::jlimit(0, 255, juce::roundToInt(255.0f * b));
            // The blue channel is 6 higher for a cool tint. The sum is limited to 255 because a
            // value such as 252 + 6 would wrap round to 2 when cast to eight bits.
            g.setColour(juce::Colour(v, v, (juce::uint8) juce::jmin(255, v + 6)));
            g.fillPath(wedge);
        }
        // The tool marks start at 15% of the radius and step outwards by 1.3 units, about 39
        // circles on the face at s = 1. Each is randomly black or white with an alpha below 0.05,
        // so they read as texture and not as lines.
        for (float r = radius * 0.15f; r < radius; r += 1.3f * s)
        {
            g.setColour((rng.nextBool() ? juce::Colours::white : juce::Colours::black).withAlpha(0.05f * rng.nextFloat()));
            g.drawEllipse(juce::Rectangle<float>(2 * r, 2 * r).withCentre(c), 0.7f * s);
        }
        // Light from above: brighter top half, shade at the bottom.
        juce::ColourGradient light(juce::Colours::white.withAlpha(0.18f), c.x, c.y - radius, juce::Colours::black.withAlpha(0.25f),
                                   c.x, c.y + radius, false);
        g.setGradientFill(light);
        g.fillEllipse(juce::Rectangle<float>(2 * radius, 2 * radius).withCentre(c));
    }
};

// Copies the lit drawing into `to` inside `area`, blending it out over a narrow
// rim along the area's edges: a glow that reaches the edge of its control then
// fades into the dark picture instead of ending in a visible box.
void copyInside(const juce::Image& from, juce::Image& to, juce::Rectangle<int> area, float rim)
{
    // Clipping keeps the pixel access within the target. The same rectangle is used to read the
    // source, so both images need the same size.
    area = area.getIntersection(to.getBounds());
    // The rim may take up at most a fifth of the shorter side, so that small lamps keep a fully
    // lit middle. OUT1 is 9 x 14 pixels at 770 x 641, which reduces a rim of 2.5 to 1.8.
    rim = juce::jmin(rim, 0.2f * (float) juce::jmin(area.getWidth(), area.getHeight()));
    const juce::Image::BitmapData src(from, area.getX(), area.getY(), area.getWidth(), area.getHeight());
    juce::Image::BitmapData dst(to, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                juce::Image::BitmapData::readWrite);
    auto weight = [rim](int i, int n) {
        // Distance of the pixel centre from the nearer edge, in pixels.
        const float d = juce::jmin((float) i + 0.5f, (float) (n - i) - 0.5f);
        if (rim <= 0.0f || d >= rim)
            return 1.0f;
        // This is a smoothstep curve, flat at both ends, so the fade has no visible start or stop.
        // With a rim of 2.5 the pixels from the edge inwards, at 0.5, 1.5 and 2.5, get the weights
        // 0.104, 0.648 and 1.
        const float t = d / rim;
        return t * t * (3.0f - 2.0f * t);
    };
    for (int y = 0; y < area.getHeight(); ++y)
    {
        const float wy = weight(y, area.getHeight());
        for (int x = 0; x < area.getWidth(); ++x)
        {
            // The weights of row and column are multiplied, so corners fade in both directions:
            // with a rim of 2.5 a corner pixel takes only about 1% of the lit colour.
            const float w = wy * weight(x, area.getWidth());
            // The blend starts from what the target already holds. Where the areas of two controls
            // overlap, the second pass moves the pixel further towards the lit drawing and does
            // not undo the first.
            dst.setPixelColour(x, y, dst.getPixelColour(x, y).interpolatedWith(src.getPixelColour(x, y), w));
        }
    }
}
} // namespace

PanelSet drawPanelSet(int width, int height)
{
    PanelSet set;
    set.dark = PanelPainter(width, height, false).paint();
    const auto allLit = PanelPainter(width, height, true).paint();
    // A juce::Image is a handle to shared pixels, so a plain assignment would let the copying
    // below light up set.dark as well. createCopy gives the lit picture pixels of its own.
    set.lit = set.dark.createCopy();
    // The rim scales with the picture, from 2.5 pixels at a height of 641 to about 1.8 at 466, so
    // the fade covers the same share of a control at each size.
    const float rim = 2.5f * (float) height / 641.0f;
    for (auto& c : controlPlaces())
        if (c.lights && std::strcmp(c.name, "imageButtonHP34") != 0)
            copyInside(allLit, set.lit, boundsAt(c, width, height), rim);
    // HP34 is left out of the loop above, so set.lit shows it dark while the other lamps are lit.
    // This copy has to be taken after that loop; it then differs from set.lit only within the HP34
    // area.
    set.litHp34 = set.lit.createCopy();
    copyInside(allLit, set.litHp34, boundsAt(place("imageButtonHP34"), width, height), rim);
    return set;
}

} // namespace q480art
