// bit_depth.cpp - an image's samples at 8 or 16 bits.
#include <cstring>

#include "image.h"

namespace nlm::io {

Image withBitDepth(const Image& image, int depth) {
    if (image.bitDepth == depth)
        return image;
    Image out(image.width, image.height, image.channels, depth);
    // The JPEG settings are copied one by one below, in addition to the metadata.
    copyMetadata(image, out);
    out.jpegQuality = image.jpegQuality;
    out.jpegSampling = image.jpegSampling;
    out.jpegProgressive = image.jpegProgressive;
    out.jpegTables = image.jpegTables;
    const std::size_t n = image.pixelCount() * static_cast<std::size_t>(image.channels);
    const double peak = out.peak();
    for (std::size_t i = 0; i < n; ++i) {
        if (depth == 32) {
            // Scaled so that a sample at the source's peak becomes 1.0. The bytes go through
            // memcpy because pixels is a byte buffer.
            const float f = static_cast<float>(image.sample(i) / image.peak());
            std::memcpy(out.pixels.data() + 4 * i, &f, 4);
        } else if (image.bitDepth == 32) {
            const double v = image.sample(i);
            // The negated test sends NaN to 0 along with negatives, and values from 1.0 up stop at
            // the peak, so the cast stays in range. With a peak of 255, 0.5 gives 128.
            const double level = !(v > 0.0) ? 0.0 : v >= 1.0 ? peak : v * peak + 0.5;
            const auto q = static_cast<std::uint16_t>(level);
            if (depth == 16)
                std::memcpy(out.pixels.data() + 2 * i, &q, 2);
            else
                out.pixels[i] = static_cast<std::uint8_t>(q);
        } else if (depth == 16) {
            // 257 repeats the byte in both halves: 0xAB becomes 0xABAB and 255 becomes 65535.
            const std::uint16_t v = static_cast<std::uint16_t>(image.pixels[i] * 257u);
            std::memcpy(out.pixels.data() + 2 * i, &v, 2);
        } else {
            const auto v = static_cast<unsigned>(image.sample(i));
            // Adding half the divisor rounds to nearest, and undoes the widening above: 32896
            // gives 128. The largest sum, 16744192, fits 32 bits.
            out.pixels[i] = static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
        }
    }
    return out;
}

} // namespace nlm::io
