// SPDX-License-Identifier: GPL-3.0-or-later
// q480_icons <output folder>
// Writes the desktop icons of both programs into a hicolor theme tree below the
// folder: <N>x<N>/apps/<name>.png for each size, each drawn at its own size
// (not scaled down from one picture, so the small ones stay sharp), and
// scalable/apps/<name>.svg. Run by the build; needs no display.
//
// q480-control-panel is the maker's badge; q480-dfu-loader is the badge with a
// download arrow on a green disc at its lower right. The SVG draws the same
// shapes from the same measures as the PNGs (gradients included; the soft
// glow round the trace is left out).
#include "Drawing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
const int sizes[] = { 16, 22, 24, 32, 48, 64, 128, 256 };

// The arrow's disc: where it sits in a unit square, and its colours.
const juce::Rectangle<float> arrowDisc { 0.52f, 0.52f, 0.46f, 0.46f };
const juce::Colour arrowTop { 0xff46c86a }, arrowBottom { 0xff17803a };

// A downward arrow onto a base line, inside `a` (a square).
juce::Path arrowPath(juce::Rectangle<float> a)
{
    const float d = a.getWidth();
    juce::Path p;
    p.startNewSubPath(a.getCentreX(), a.getY() + d * 0.2f);
    p.lineTo(a.getCentreX(), a.getY() + d * 0.62f);
    p.startNewSubPath(a.getX() + d * 0.3f, a.getY() + d * 0.44f);
    p.lineTo(a.getCentreX(), a.getY() + d * 0.64f);
    p.lineTo(a.getRight() - d * 0.3f, a.getY() + d * 0.44f);
    p.startNewSubPath(a.getX() + d * 0.28f, a.getY() + d * 0.78f);
    p.lineTo(a.getRight() - d * 0.28f, a.getY() + d * 0.78f);
    return p;
}

juce::Rectangle<float> scaled(juce::Rectangle<float> unit, float size)
{
    return { unit.getX() * size, unit.getY() * size, unit.getWidth() * size, unit.getHeight() * size };
}

juce::Rectangle<float> badgeArea(float size)
{
    // A little room for the badge's shadow in the bigger sizes.
    return juce::Rectangle<float>(size, size).reduced(size >= 32 ? size * 0.04f : 0.0f);
}

juce::Image drawIcon(int size, bool loader)
{
    juce::Image image(juce::Image::ARGB, size, size, true);
    juce::Graphics g(image);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    const float s = (float) size;
    q480art::drawMakerBadge(g, badgeArea(s));
    if (loader)
    {
        const auto disc = scaled(arrowDisc, s);
        juce::ColourGradient fill(arrowTop, disc.getCentreX(), disc.getY(), arrowBottom, disc.getCentreX(), disc.getBottom(),
                                  false);
        g.setColour(juce::Colours::black.withAlpha(0.5f));
        g.fillEllipse(disc.expanded(juce::jmax(0.5f, s * 0.012f)));
        g.setGradientFill(fill);
        g.fillEllipse(disc);
        g.setColour(juce::Colours::white);
        g.strokePath(arrowPath(disc),
                     juce::PathStrokeType(juce::jmax(1.2f, disc.getWidth() * 0.12f), juce::PathStrokeType::curved,
                                          juce::PathStrokeType::rounded));
    }
    return image;
}

// --- SVG ------------------------------------------------------------------

juce::String num(float v)
{
    return juce::String(v, 2).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}

juce::String colour(juce::Colour c)
{
    return "#" + c.toDisplayString(false).toLowerCase();
}

juce::String stop(float offset, juce::Colour c)
{
    juce::String s;
    s << "<stop offset=\"" << num(offset) << "\" stop-color=\"" << colour(c) << "\"";
    if (c.getAlpha() != 255)
        s << " stop-opacity=\"" << num(c.getFloatAlpha()) << "\"";
    return s + "/>";
}

// A vertical gradient in user space from y1 to y2.
juce::String gradient(const char* id, float x, float y1, float y2, std::initializer_list<std::pair<float, juce::Colour>> stops)
{
    juce::String s;
    s << "<linearGradient id=\"" << id << "\" gradientUnits=\"userSpaceOnUse\" x1=\"" << num(x) << "\" y1=\"" << num(y1)
      << "\" x2=\"" << num(x) << "\" y2=\"" << num(y2) << "\">";
    for (auto& st : stops)
        s << stop(st.first, st.second);
    return s + "</linearGradient>\n";
}

juce::String ellipse(juce::Rectangle<float> r, const juce::String& attributes)
{
    juce::String s;
    s << "<ellipse cx=\"" << num(r.getCentreX()) << "\" cy=\"" << num(r.getCentreY()) << "\" rx=\"" << num(r.getWidth() / 2)
      << "\" ry=\"" << num(r.getHeight() / 2) << "\" " << attributes << "/>\n";
    return s;
}

// Path data of open polylines (the paths here hold only move and line steps).
juce::String pathData(const juce::Path& path)
{
    juce::String d;
    for (juce::Path::Iterator it(path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
            d << "M" << num(it.x1) << " " << num(it.y1) << " ";
        else if (it.elementType == juce::Path::Iterator::lineTo)
            d << "L" << num(it.x1) << " " << num(it.y1) << " ";
    }
    return d.trimEnd();
}

// The same shapes and measures as q480art::drawMakerBadge, at 256 units.
juce::String svgIcon(bool loader)
{
    const float s = 256.0f;
    const auto a = badgeArea(s);
    const float d = a.getWidth();
    const auto c = a.getCentre();
    const auto disc = a.reduced(d * 0.07f);
    const auto trace = q480art::makerMarkTrace(disc.reduced(d * 0.12f));
    const auto gloss = disc.withTrimmedBottom(disc.getHeight() * 0.45f).reduced(d * 0.04f, 0.0f);

    juce::String svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n<defs>\n"
        << gradient("ring", c.x, a.getY(), a.getBottom(),
                    { { 0.0f, juce::Colour(0xffffc89a) }, { 0.45f, q480art::brandAccent }, { 1.0f, juce::Colour(0xff8a3f12) } })
        << gradient("enamel", c.x, disc.getY(), disc.getBottom(), { { 0.0f, juce::Colour(0xff3a3d44) }, { 1.0f, juce::Colour(0xff0c0d10) } })
        << gradient("ink", c.x, disc.getY(), disc.getBottom(), { { 0.0f, juce::Colours::white }, { 1.0f, juce::Colour(0xffd9dde3) } })
        << gradient("gloss", c.x, disc.getY(), c.y,
                    { { 0.0f, juce::Colours::white.withAlpha(0.22f) }, { 1.0f, juce::Colours::white.withAlpha(0.0f) } });
    const auto arrow = scaled(arrowDisc, s);
    if (loader)
        svg << gradient("arrow", arrow.getCentreX(), arrow.getY(), arrow.getBottom(), { { 0.0f, arrowTop }, { 1.0f, arrowBottom } });
    svg << "</defs>\n"
        << ellipse(a, "fill=\"url(#ring)\"") << ellipse(disc, "fill=\"url(#enamel)\"")
        << ellipse(disc, "fill=\"none\" stroke=\"#000000\" stroke-opacity=\"0.6\" stroke-width=\"" + num(d * 0.012f) + "\"")
        << "<path d=\"" << pathData(trace) << "\" fill=\"none\" stroke=\"url(#ink)\" stroke-width=\"" << num(d * 0.085f)
        << "\" stroke-linejoin=\"miter\" stroke-linecap=\"round\"/>\n"
        << ellipse(gloss, "fill=\"url(#gloss)\"");
    if (loader)
        svg << ellipse(arrow.expanded(s * 0.012f), "fill=\"#000000\" fill-opacity=\"0.5\"") << ellipse(arrow, "fill=\"url(#arrow)\"")
            << "<path d=\"" << pathData(arrowPath(arrow)) << "\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\""
            << num(arrow.getWidth() * 0.12f) << "\" stroke-linejoin=\"round\" stroke-linecap=\"round\"/>\n";
    return svg + "</svg>\n";
}

bool writeFile(const juce::File& file, const std::function<bool(juce::OutputStream&)>& write)
{
    if (!file.getParentDirectory().createDirectory())
        return false;
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk() || !write(out))
        return false;
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: q480_icons <output folder>\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1])));
    bool ok = true;
    for (const bool loader : { false, true })
    {
        const juce::String name = loader ? "q480-dfu-loader" : "q480-control-panel";
        for (const int size : sizes)
        {
            const auto file = folder.getChildFile(juce::String(size) + "x" + juce::String(size) + "/apps/" + name + ".png");
            const auto image = drawIcon(size, loader);
            ok = writeFile(file, [&](juce::OutputStream& out) { return juce::PNGImageFormat().writeImageToStream(image, out); })
                 && ok;
        }
        const auto svg = svgIcon(loader);
        ok = writeFile(folder.getChildFile("scalable/apps/" + name + ".svg"),
                       [&](juce::OutputStream& out) { return out.writeText(svg, false, false, "\n"); })
             && ok;
    }
    if (!ok)
        std::fprintf(stderr, "q480_icons: cannot write below %s\n", folder.getFullPathName().toRawUTF8());
    return ok ? 0 : 1;
}
