#include "Q480LevelMeter.h"

using namespace juce;

namespace
{
constexpr int periodMs = 50;
constexpr int64_t ticksBetweenForcedRepaints = 20;

Image scaledTo(const Image& source, int width, int height)
{
    if (!source.isValid() || width <= 0 || height <= 0)
        return {};
    return source.rescaled(width, height, Graphics::highResamplingQuality);
}
} // namespace

LevelMeter::LevelMeter()
{
    startTimer(periodMs);
}

LevelMeter::~LevelMeter()
{
    stopTimer();
}

void LevelMeter::setImage(Image& lit, Image& unlit, int)
{
    numSteps = 6.0;
    litImage = lit.isValid() ? lit.createCopy() : Image();
    unlitImage = unlit.isValid() ? unlit.createCopy() : Image();
    resized();
}

void LevelMeter::resized()
{
    needsRepaint = true;
    litImageScaled = scaledTo(litImage, getWidth(), getHeight());
    unlitImageScaled = scaledTo(unlitImage, getWidth(), getHeight());
    // Before the first setImage there are no steps and nothing to light.
    pixelsPerStep = numSteps > 0.0 ? litImageScaled.getHeight() / numSteps : 0.0;
    litArea.setWidth(litImageScaled.getWidth());
}

void LevelMeter::paint(Graphics& g)
{
    if (levelSource == nullptr)
        return;

    int32_t level = levelSource->load();
    if (level > numSteps) // a level above the column shows every lamp dark
        level = 0;

    const double h = litImageScaled.getHeight();
    if (level < 0)
    {
        // Nothing lit; kept out of the arithmetic so a huge negative level
        // cannot overflow the integer conversion.
        litArea.setY((int) h);
        litArea.setHeight(0);
    }
    else
    {
        const double top = h - level * pixelsPerStep;
        litArea.setY((int) top);
        litArea.setHeight((int) (h - top));
    }

    if (unlitImageScaled.isValid())
        g.drawImageAt(unlitImageScaled, 0, 0);

    if (litImageScaled.isValid())
    {
        const Image litPart = litImageScaled.getClippedImage(litArea);
        if (litPart.isValid())
            g.drawImageAt(litPart, 0, litArea.getY());
    }

    lastDrawnLevel = levelSource->load();
    needsRepaint = false;
}

void LevelMeter::timerCallback()
{
    if (levelSource == nullptr)
        return;

    const int64_t ticks = ticksSinceRepaint++;
    if (needsRepaint || lastDrawnLevel != levelSource->load() || ticks >= ticksBetweenForcedRepaints)
    {
        ticksSinceRepaint = 0;
        repaint();
    }
}
