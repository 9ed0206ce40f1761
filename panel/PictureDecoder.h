// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Decodes embedded pictures ahead of their use, on worker threads, and hands
// them to the framework's image cache (keyed by the address of their bytes,
// as juce::ImageCache::getFromMemory keys them), so that the decode that
// would stop the message thread at a resize or at start-up has been done
// meanwhile, or is done for all pictures of a set at once.
//
// Message thread only. The workers decode into their own images and never
// touch the image cache or any component; the message thread takes their
// results into the cache when it asks for the picture.
#include <juce_graphics/juce_graphics.h>

#include <future>
#include <vector>

class PictureDecoder
{
public:
    struct Source
    {
        const void* data;
        int size;
    };

    PictureDecoder() = default;
    // Waits for the decodes still under way (each is one picture).
    ~PictureDecoder();

    // Starts decoding each of the pictures that is neither in the image cache
    // nor being decoded, each on a thread of its own; returns at once.
    void decodeAhead(const std::vector<Source>& pictures);

    // After this, a picture that was being decoded is in the image cache
    // (unless its bytes do not decode); waits for its decode if need be.
    void collect(const void* data);

    // Decodes that have not been collected (their pictures held here).
    size_t pending() const { return underWay.size(); }

    // Decoded pictures that were never collected are dropped (a set that the
    // window did not reach): keeps the memory of ahead decodes bounded.
    void dropUncollected();

private:
    struct Decode
    {
        const void* data;
        std::future<juce::Image> image;
    };
    std::vector<Decode> underWay;

    JUCE_DECLARE_NON_COPYABLE(PictureDecoder)
};
