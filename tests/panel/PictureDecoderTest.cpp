// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures decoded ahead on worker threads reach the framework's image cache
// under the key getFromMemory uses, once, and only when the message thread
// collects them.
#include <gtest/gtest.h>
#include "PictureDecoder.h"

using namespace juce;

namespace
{
MemoryBlock pngOf(int width, int height, Colour colour)
{
    Image image(Image::RGB, width, height, false);
    image.clear(image.getBounds(), colour);
    MemoryOutputStream out;
    PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

Image cached(const MemoryBlock& bytes)
{
    return ImageCache::getFromHashCode((int64) (pointer_sized_int) bytes.getData());
}

TEST(PictureDecoder, DecodedAheadPicturesReachTheImageCacheWhenCollected)
{
    const MemoryBlock red = pngOf(300, 200, Colours::red), blue = pngOf(40, 30, Colours::blue);
    const char garbage[] = "not a picture";
    ImageCache::releaseUnusedImages();

    PictureDecoder decoder;
    const std::vector<PictureDecoder::Source> sources {
        { red.getData(), (int) red.getSize() },
        { blue.getData(), (int) blue.getSize() },
        { garbage, (int) sizeof garbage },
        { nullptr, 10 },
    };
    decoder.decodeAhead(sources);
    decoder.decodeAhead(sources); // under way already: not decoded twice
    EXPECT_EQ(decoder.pending(), 3u);
    // Nothing reaches the cache from a worker thread.
    EXPECT_FALSE(cached(red).isValid());

    decoder.collect(red.getData());
    const Image r = cached(red);
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(r.getBounds(), Rectangle<int>(300, 200));
    EXPECT_EQ(r.getPixelAt(299, 199), Colours::red);
    // The framework's own fetch finds it and decodes nothing.
    EXPECT_EQ(ImageCache::getFromMemory(red.getData(), (int) red.getSize()).getPixelData(), r.getPixelData());
    // In the cache now: asking again starts nothing.
    decoder.decodeAhead({ { red.getData(), (int) red.getSize() } });
    EXPECT_EQ(decoder.pending(), 2u);

    decoder.collect(garbage); // undecodable: nothing cached, no failure
    EXPECT_FALSE(ImageCache::getFromHashCode((int64) (pointer_sized_int) garbage).isValid());
    decoder.collect(red.getData()); // collected already: nothing to do
    EXPECT_EQ(decoder.pending(), 1u);

    // A set the window never reached is dropped, not cached.
    decoder.dropUncollected();
    EXPECT_EQ(decoder.pending(), 0u);
    EXPECT_FALSE(cached(blue).isValid());
}

// Decodes still under way when the decoder goes are waited for, not left
// running against a freed decoder.
TEST(PictureDecoder, GoesWithDecodesUnderWay)
{
    const MemoryBlock big = pngOf(1500, 1200, Colours::green);
    for (int round = 0; round < 4; ++round)
    {
        PictureDecoder decoder;
        decoder.decodeAhead({ { big.getData(), (int) big.getSize() } });
    }
    EXPECT_FALSE(cached(big).isValid());
}
} // namespace
