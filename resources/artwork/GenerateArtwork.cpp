// SPDX-License-Identifier: GPL-3.0-or-later
// q480_artwork <output folder> <download page> <contact page> <support phone>
// Writes the panel's fourteen pictures as panel_<N>.png, N being the number of the
// embedded picture (0-12 and 16). Run by the build; needs no display.
#include "Artwork.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
// Renders the panel at three sizes plus the About and emblem pictures, and saves each as a PNG in
// the folder given on the command line. Each save deletes the old file first, because a
// juce::FileOutputStream appends to a file that exists. A failed save is reported and remembered
// while the remaining pictures are still written; the exit code is then 1.
bool writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, out))
        return false;
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: q480_artwork <output folder> <download page> <contact page> <support phone>\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1])));
    if (!folder.createDirectory())
    {
        std::fprintf(stderr, "q480_artwork: cannot create %s\n", argv[1]);
        return 1;
    }

    bool ok = true;
    auto write = [&](int n, const juce::Image& image) {
        const auto file = folder.getChildFile("panel_" + juce::String(n) + ".png");
        if (!writePng(image, file))
        {
            std::fprintf(stderr, "q480_artwork: cannot write %s\n", file.getFullPathName().toRawUTF8());
            ok = false;
        }
    };

    // The index picks the place within each group of three: for i = 2 the 770 x 641 set goes to
    // numbers 2, 5, 8 and 11. Numbers 6 to 8 hold the same dark pictures as 0 to 2.
    const int sizes[3][2] = { { 560, 466 }, { 610, 508 }, { 770, 641 } };
    for (int i = 0; i < 3; ++i)
    {
        const auto set = q480art::drawPanelSet(sizes[i][0], sizes[i][1]);
        write(i, set.dark);
        write(3 + i, set.lit);
        write(6 + i, set.dark);
        write(9 + i, set.litHp34);
    }
    write(12, q480art::drawAbout({ juce::String::fromUTF8(argv[2]), juce::String::fromUTF8(argv[3]),
                                   juce::String::fromUTF8(argv[4]) }));
    write(16, q480art::drawEmblem());
    return ok ? 0 : 1;
}
