// SPDX-License-Identifier: GPL-3.0-or-later
#include "Q480LevelMeter.h"
#include "PictureScaler.h"
#include "platform/MessageClock.h"

using namespace juce;

namespace
{
constexpr int periodMs = 50;

} // namespace

// The one 50 ms tick of every polling meter. Message thread; lives as long
// as any meter does. It ticks on the message loop itself (the platform's
// message clock): a juce::Timer would cost the timer thread several context
// switches a tick on top of the message thread's one.
class LevelMeter::Clock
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

    void add(LevelMeter* m)
    {
        meters.addIfNotAlreadyThere(m);
        if (!clock->isRunning())
            clock->start(periodMs);
    }
    void remove(LevelMeter* m)
    {
        meters.removeFirstMatchingValue(m);
        if (meters.isEmpty())
            clock->stop();
    }
    bool contains(const LevelMeter* m) const { return meters.contains(const_cast<LevelMeter*>(m)); }

    void tick()
    {
        Array<ComponentPeer*> peers;
        for (auto* m : Array<LevelMeter*>(meters))
            if (meters.contains(m)) // a tick may hide another meter
            {
                m->timerCallback();
                peers.addIfNotAlreadyThere(m->getPeer());
            }
        // Paint what the tick asked for now rather than at the window's next
        // vertical blank: that wait cost another wake-up a frame. A peer
        // still waiting for X to finish its last paint leaves the rest to its
        // own vertical-blank tick.
        for (auto* p : peers)
            if (p != nullptr && ComponentPeer::isValidPeer(p))
                p->performAnyPendingRepaintsNow();
    }

private:
    Array<LevelMeter*> meters;
    const std::unique_ptr<q480::platform::MessageClock> clock =
        q480::platform::createMessageClock([this] { tick(); });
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
    if (!shown || !sourceLive)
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

void LevelMeter::setSourceLive(bool live)
{
    if (live == sourceLive)
        return;
    sourceLive = live;
    showingChanged();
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
    // A dark picture that covers the meter hides what lies behind it: the
    // panel's background need not be painted under a repainted meter.
    setOpaque(levelSource != nullptr && pictureIsOpaque(unlitImageScaled));
}

bool LevelMeter::pictureIsOpaque(const Image& img) const
{
    if (!img.isValid() || img.getWidth() != getWidth() || img.getHeight() != getHeight())
        return false;
    if (!img.hasAlphaChannel())
        return true;
    const Image::BitmapData bits(img, Image::BitmapData::readOnly);
    for (int y = 0; y < bits.height; ++y)
        for (int x = 0; x < bits.width; ++x)
            if (bits.getPixelColour(x, y).getAlpha() != 0xff)
                return false;
    return true;
}

Range<int> LevelMeter::litRows(int32_t level) const
{
    const int h = litImageScaled.getHeight();
    if (level > numSteps)
        level = 0;
    if (level < 0)
        return { h, h };
    const double top = h - level * pixelsPerStep;
    return Range<int>::withStartAndLength((int) top, (int) (h - top));
}

Rectangle<int> LevelMeter::changedRows(int32_t from, int32_t to) const
{
    const Range<int> a = litRows(from), b = litRows(to);
    if (a == b)
        return {};
    // Where the tops (or the ends) agree, those rows did not change.
    const int start = a.getStart() != b.getStart() ? jmin(a.getStart(), b.getStart()) : jmin(a.getEnd(), b.getEnd());
    const int end = a.getEnd() != b.getEnd() ? jmax(a.getEnd(), b.getEnd()) : jmax(a.getStart(), b.getStart());
    return { 0, start, getWidth(), end - start };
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

    // The dark picture where no lamp is lit (above the lit part, and the row
    // the truncated lit height may leave below it), the lit part over the rest.
    if (unlitImageScaled.isValid())
    {
        const int w = unlitImageScaled.getWidth(), ih = unlitImageScaled.getHeight();
        const Image above = unlitImageScaled.getClippedImage({ 0, 0, w, litArea.getY() });
        if (above.isValid())
            g.drawImageAt(above, 0, 0);
        const Image below = unlitImageScaled.getClippedImage({ 0, litArea.getBottom(), w, ih - litArea.getBottom() });
        if (below.isValid())
            g.drawImageAt(below, 0, litArea.getBottom());
    }

    if (litImageScaled.isValid())
    {
        const Image litPart = litImageScaled.getClippedImage(litArea);
        if (litPart.isValid())
            g.drawImageAt(litPart, 0, litArea.getY());
    }

    // A paint that could not reach every row that changed since the last one
    // (clipped by a repaint of something else) leaves the column partly old:
    // the next tick draws it whole.
    const bool complete = g.getClipBounds().contains(changedRows(drawnLevel, level));
    drawnLevel = level;
    lastDrawnLevel = levelSource->load();
    needsRepaint = !complete;
}

void LevelMeter::timerCallback()
{
    if (levelSource == nullptr)
        return;

    if (needsRepaint)
        repaint();
    else
    {
        // Only rows whose lamps change; a level that changed and came back,
        // or moved between values that look the same, draws nothing.
        const Rectangle<int> rows = changedRows(drawnLevel, levelSource->load());
        if (!rows.isEmpty())
            repaint(rows);
    }
}

std::unique_ptr<AccessibilityHandler> LevelMeter::createAccessibilityHandler()
{
    static constexpr int lamps = 6;
    class Level : public AccessibilityRangedNumericValueInterface
    {
    public:
        explicit Level(const LevelMeter& m) : meter(m) {}
        bool isReadOnly() const override { return true; }
        double getCurrentValue() const override
        {
            const int32_t level = meter.levelSource != nullptr ? meter.levelSource->load() : 0;
            return level < 0 || level > lamps ? 0.0 : (double) level; // as drawn
        }
        void setValue(double) override {}
        AccessibleValueRange getRange() const override { return { { 0.0, (double) lamps }, 1.0 }; }

    private:
        const LevelMeter& meter;
    };
    return std::make_unique<AccessibilityHandler>(*this, AccessibilityRole::progressBar, AccessibilityActions(),
                                                  AccessibilityHandler::Interfaces { std::make_unique<Level>(*this) });
}
