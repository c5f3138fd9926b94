// bit_depth.cpp - an image's samples at 8 or 16 bits.
#include <cstring>

#include "image.h"

namespace nlm::io {

Image withBitDepth(const Image& image, int depth) {
    if (image.bitDepth == depth)
        return image;
    Image out(image.width, image.height, image.channels, depth);
    copyMetadata(image, out);
    out.jpegQuality = image.jpegQuality;
    out.jpegSampling = image.jpegSampling;
    out.jpegProgressive = image.jpegProgressive;
    const std::size_t n = image.pixelCount() * static_cast<std::size_t>(image.channels);
    for (std::size_t i = 0; i < n; ++i) {
        if (depth == 16) {
            const std::uint16_t v = static_cast<std::uint16_t>(image.pixels[i] * 257u);
            std::memcpy(out.pixels.data() + 2 * i, &v, 2);
        } else {
            out.pixels[i] = static_cast<std::uint8_t>((image.sample(i) * 255u + 32767u) / 65535u);
        }
    }
    return out;
}

} // namespace nlm::io
