// image_view.h - an image the caller owns: interleaved 8-bit samples with a row stride.
#ifndef NLMEANS_IMAGE_IMAGE_VIEW_H
#define NLMEANS_IMAGE_IMAGE_VIEW_H

#include <cstddef>
#include <cstdint>

namespace nlmeans {

struct ImageView {
    const std::uint8_t* data;
    std::ptrdiff_t stride; // bytes from one row to the next
    int width, height, channels;

    const std::uint8_t* row(int y) const { return data + y * stride; }
};

// The channels the filter works on: 3 for RGB(A), 1 for grey (+ alpha).
constexpr int filteredChannels(int channels) {
    return channels >= 3 ? 3 : 1;
}

} // namespace nlmeans

#endif
