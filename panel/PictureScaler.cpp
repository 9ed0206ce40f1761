// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureScaler.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace juce;

namespace
{
// pixman's fast bilinear paths read 32-bit pixels; the pictures decode as
// 24-bit RGB. Converted copies of the last few sources (one picture set) are
// kept, keyed by the source's pixel data, which the copy holds on to.
struct ConvertedSource
{
    Image source;
    Image argb;
};
std::vector<ConvertedSource> converted; // most recently used last
constexpr size_t convertedKept = 4;

Image as32Bit(const Image& source)
{
    if (source.getFormat() == Image::ARGB)
        return source;
    const auto* key = source.getPixelData();
    const auto hit = std::find_if(converted.begin(), converted.end(),
                                  [key](const ConvertedSource& c) { return c.source.getPixelData() == key; });
    if (hit != converted.end())
    {
        std::rotate(hit, hit + 1, converted.end());
        return converted.back().argb;
    }
    if (converted.size() >= convertedKept)
        converted.erase(converted.begin());
    converted.push_back({ source, source.convertedToFormat(Image::ARGB) });
    return converted.back().argb;
}

// The framework's ARGB is premultiplied a8r8g8b8 in native order; its RGB is
// three bytes b, g, r, which is pixman's r8g8b8 on a little-endian machine.
// Both keep rows at multiples of four bytes, as pixman needs.
pixman_image_t* wrap(const Image::BitmapData& bits)
{
    const bool rgb = bits.pixelFormat == Image::RGB;
    if (rgb && bits.pixelStride != 3)
        return nullptr;
    return pixman_image_create_bits_no_clear(rgb ? PIXMAN_r8g8b8 : PIXMAN_a8r8g8b8, bits.width, bits.height,
                                             reinterpret_cast<uint32_t*>(bits.data), bits.lineStride);
}
} // namespace

Image PictureScaler::scaled(const Image& source, int width, int height, const RectangleList<int>* areas)
{
    if (!source.isValid() || width <= 0 || height <= 0)
        return {};
    if (source.getWidth() == width && source.getHeight() == height)
        return source;
    // Within 0.2 % of the source's size the framework draws the picture
    // unscaled (one row or column cut off): so do we, it looks the same.
    const auto nearlyOne = [](int to, int from) { return std::abs(float(to) / float(from) - 1.0f) < 0.002f; };
    if (nearlyOne(width, source.getWidth()) && nearlyOne(height, source.getHeight()))
    {
        Image result(source.getFormat(), width, height, true);
        Graphics g(result);
        g.drawImageAt(source, 0, 0);
        return result;
    }

    const Image from = as32Bit(source);
    if (from.getFormat() != Image::ARGB)
        return source.rescaled(width, height, Graphics::highResamplingQuality);

    // An opaque picture stays opaque: drawing it is a copy, not a blend.
    Image result(Image::ARGB, width, height, areas != nullptr);
    const Image::BitmapData in(from, Image::BitmapData::readOnly);
    const Image::BitmapData out(result, Image::BitmapData::writeOnly);
    pixman_image_t* src = wrap(in);
    pixman_image_t* dst = wrap(out);
    if (src == nullptr || dst == nullptr)
    {
        if (src != nullptr)
            pixman_image_unref(src);
        if (dst != nullptr)
            pixman_image_unref(dst);
        return source.rescaled(width, height, Graphics::highResamplingQuality);
    }

    // Destination pixel centres mapped into the source, as the framework's
    // transformed fill does (its scale is a float, inverted in float); pad
    // repeat clamps the edges the same way. pixman truncates the position to
    // 1/128 pixel for its weights, the framework to 1/256: half a step more
    // turns pixman's truncation into rounding, which keeps the two within a
    // few steps per channel even across the pictures' hard edges.
    const auto inverse = [](int from, int to) { return double(1.0f / (float(to) / float(from))); };
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(inverse(in.width, width)),
                                pixman_double_to_fixed(inverse(in.height, height)));
    transform.matrix[0][2] = transform.matrix[1][2] = pixman_fixed_1 / 256;
    pixman_image_set_transform(src, &transform);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    // Each pixel depends on its own position only, so a part is worked out
    // exactly as it would be within the whole.
    if (areas == nullptr)
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, width, height);
    else
        for (const auto& area : *areas)
        {
            const auto r = area.getIntersection(result.getBounds());
            if (!r.isEmpty())
                pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, r.getX(), r.getY(), 0, 0, r.getX(),
                                         r.getY(), r.getWidth(), r.getHeight());
        }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    return result;
}

void PictureScaler::releaseConvertedSources()
{
    converted.clear();
}
