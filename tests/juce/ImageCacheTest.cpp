// SPDX-License-Identifier: GPL-3.0-or-later
// The patched image cache (juce/patches/0002-*): its checks go quiet
// while every picture it holds is held elsewhere too, and the next use of the
// cache resumes them, so a picture let go meanwhile is still dropped.
#include "Waiting.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

namespace
{
struct Deletion : juce::ImagePixelData::Listener
{
    void imageDataChanged(juce::ImagePixelData*) override {}
    void imageDataBeingDeleted(juce::ImagePixelData*) override { deleted = true; }
    bool deleted = false;
};

juce::Image watched(Deletion& deletion)
{
    juce::Image image(juce::Image::RGB, 8, 8, true);
    image.getPixelData()->listeners.add(&deletion);
    return image;
}

// A check of the cache runs every 2 s; this much quiet spans more than one.
constexpr int quietSpanMs = 2500;
} // namespace

TEST(JuceImageCache, ChecksGoQuietWhileAllIsHeldAndResumeAtTheNextUse)
{
    juce::MessageManager::getInstance();
    juce::ImageCache::releaseUnusedImages();
    juce::ImageCache::setCacheTimeout(50);

    Deletion heldGone, looseGone, laterGone;
    juce::Image held = watched(heldGone);
    juce::ImageCache::addImageToCache(held, 1001);
    juce::ImageCache::addImageToCache(watched(looseGone), 1002);
    // The first check drops the loose picture and finds nothing else to drop.
    ASSERT_TRUE(pumpUntil([&] { return looseGone.deleted; }));
    EXPECT_FALSE(heldGone.deleted);

    // Let go while nothing checks: it stays.
    held = {};
    juce::MessageManager::getInstance()->runDispatchLoopUntil(quietSpanMs);
    EXPECT_FALSE(heldGone.deleted);

    // Any use of the cache resumes the checks.
    juce::ImageCache::addImageToCache(watched(laterGone), 1003);
    EXPECT_TRUE(pumpUntil([&] { return heldGone.deleted && laterGone.deleted; }));

    juce::ImageCache::setCacheTimeout(5000);
}
