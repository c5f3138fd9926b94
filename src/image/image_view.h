// image_view.h - an image the caller owns: interleaved 8-bit or 16-bit samples with a row
// stride.
#ifndef NLMEANS_IMAGE_IMAGE_VIEW_H
#define NLMEANS_IMAGE_IMAGE_VIEW_H

#include <cstddef>
#include <cstdint>

namespace nlmeans {

struct ImageView {
    const std::uint8_t* data;
    std::ptrdiff_t stride; // bytes from one row to the next
    int width, height, channels;
    int sampleBytes = 1; // 1: uint8 samples; 2: uint16, in the machine's byte order

    const std::uint8_t* row(int y) const { return data + y * stride; }
    // Bytes from one pixel to the next.
    std::ptrdiff_t pixelBytes() const {
        return static_cast<std::ptrdiff_t>(channels) * sampleBytes;
    }
};

// Where a job's pixels lie in the whole image: the region it filters and the part of the
// image its source buffer holds (for a tile, the region and a halo around it). The border
// rule applies at the whole image's edges, so a tile gives the bytes of that region of the
// whole-image job.
struct ImageRegion {
    int imageWidth, imageHeight; // the whole image
    int x, y, width, height;     // the filtered region
    int sourceX, sourceY;        // the source buffer's first pixel

    static ImageRegion whole(int width, int height) {
        return ImageRegion{width, height, 0, 0, width, height, 0, 0};
    }
};

// The channels the filter works on: 3 for RGB(A), 1 for grey (+ alpha).
constexpr int filteredChannels(int channels) {
    return channels >= 3 ? 3 : 1;
}

} // namespace nlmeans

#endif
