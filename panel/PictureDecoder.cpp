// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureDecoder.h"

#include <algorithm>
#include <system_error>

using namespace juce;

namespace
{
// The key is the address alone, not the content: equal bytes at two addresses count as two
// pictures, so decodeAhead, collect and the later fetch must be given the same pointer.
int64 cacheKey(const void* data)
{
    return (int64) (pointer_sized_int) data; // as ImageCache::getFromMemory
}
} // namespace

PictureDecoder::~PictureDecoder()
{
    dropUncollected();
}

void PictureDecoder::decodeAhead(const std::vector<Source>& pictures)
{
    for (const auto& p : pictures)
    {
        if (p.data == nullptr || p.size <= 0 || ImageCache::getFromHashCode(cacheKey(p.data)).isValid())
            continue;
        // Also catches a picture listed twice in one call, so underWay holds at most one entry per
        // address and collect can stop at its first match.
        if (std::any_of(underWay.begin(), underWay.end(), [&p](const Decode& d) { return d.data == p.data; }))
            continue;
        // Copied out because the worker may still run after the caller's list has gone; the bytes
        // themselves must outlive the decode.
        const void* data = p.data;
        const size_t size = (size_t) p.size;
        try
        {
            // Without launch::async the library may defer the decode until get(), which would run
            // it on the message thread.
            underWay.push_back({ data, std::async(std::launch::async,
                                                  [data, size] { return ImageFileFormat::loadFrom(data, size); }) });
        }
        catch (const std::system_error&)
        {
            // No thread to be had: the image cache decodes it when it is
            // fetched, on the message thread, as without this decoder.
        }
    }
}

void PictureDecoder::collect(const void* data)
{
    const auto d =
        std::find_if(underWay.begin(), underWay.end(), [data](const Decode& u) { return u.data == data; });
    if (d == underWay.end())
        return;
    // get() blocks until the worker is done and leaves the future empty, so the entry goes right
    // after.
    const Image image = d->image.get();
    underWay.erase(d);
    // Another fetch may have cached the picture meanwhile; a second entry is not added.
    if (image.isValid() && !ImageCache::getFromHashCode(cacheKey(data)).isValid())
        ImageCache::addImageToCache(image, cacheKey(data));
}

void PictureDecoder::dropUncollected()
{
    for (auto& d : underWay)
        if (d.image.valid())
            d.image.wait();
    underWay.clear();
}
