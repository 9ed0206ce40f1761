#include "Q480LevelMeter.h"
#include "PictureScaler.h"

using namespace juce;

namespace
{
constexpr int periodMs = 50;
constexpr int64_t ticksBetweenForcedRepaints = 20;

} // namespace

// The one 50 ms tick of every polling meter. Message thread; lives as long
// as any meter does.
class LevelMeter::Clock : public Timer
{
public:
    static std::shared_ptr<Clock> shared()
    {
        static std::weak_ptr<Clock> current;
        auto c = current.lock();
        if (c == nullptr)
            current = c = std::make_shared<Clock>();
        return c;
    }
    ~Clock() override { stopTimer(); }

    void add(LevelMeter* m)
    {
        meters.addIfNotAlreadyThere(m);
        if (!isTimerRunning())
            startTimer(periodMs);
    }
    void remove(LevelMeter* m)
    {
        meters.removeFirstMatchingValue(m);
        if (meters.isEmpty())
            stopTimer();
    }
    bool contains(const LevelMeter* m) const { return meters.contains(const_cast<LevelMeter*>(m)); }

    void timerCallback() override
    {
        for (auto* m : Array<LevelMeter*>(meters))
            if (meters.contains(m)) // a tick may hide another meter
                m->timerCallback();
    }

private:
    Array<LevelMeter*> meters;
};

// Hears when the meter or any component it sits in is shown, hidden, or put
// on or taken off the desktop.
struct LevelMeter::ShowingWatcher : ComponentMovementWatcher
{
    explicit ShowingWatcher(LevelMeter& m) : ComponentMovementWatcher(&m), meter(m) {}
    void componentMovedOrResized(bool, bool) override {}
    void componentPeerChanged() override { meter.showingChanged(); }
    void componentVisibilityChanged() override { meter.showingChanged(); }
    LevelMeter& meter;
};

LevelMeter::LevelMeter() : clock(Clock::shared()), showingWatcher(std::make_unique<ShowingWatcher>(*this))
{
    showingChanged();
}

LevelMeter::~LevelMeter()
{
    showingWatcher.reset();
    clock->remove(this);
}

bool LevelMeter::isPolling() const
{
    return clock->contains(this);
}

void LevelMeter::showingChanged()
{
    // Shown means visible up to a window on the desktop. A minimised window
    // counts as shown: nothing tells the meter when it is restored.
    bool shown = getPeer() != nullptr;
    for (Component* c = this; c != nullptr && shown; c = c->getParentComponent())
        shown = c->isVisible();
    if (!shown)
    {
        clock->remove(this);
        return;
    }
    if (!isPolling())
    {
        // Shown again: whatever the level is now, draw it.
        needsRepaint = true;
        repaint();
        clock->add(this);
    }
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
    litImageScaled = PictureScaler::scaled(litImage, getWidth(), getHeight());
    unlitImageScaled = PictureScaler::scaled(unlitImage, getWidth(), getHeight());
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
