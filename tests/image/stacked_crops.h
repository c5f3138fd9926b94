// stacked_crops.h - the crops of the measured choice, cut out of an image and stacked as
// nlmeans_measured_choice takes them.
#ifndef NLMEANS_TESTS_IMAGE_STACKED_CROPS_H
#define NLMEANS_TESTS_IMAGE_STACKED_CROPS_H

#include <cstddef>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "nlmeans_image.h"

namespace imagetest {

// The crops nlmeans_choice_crops lists for a width x height image, top to bottom: pixelBytes a
// pixel, rows of side * pixelBytes bytes.
struct StackedCrops {
    std::vector<unsigned char> bytes;
    std::ptrdiff_t rowBytes;
};

inline StackedCrops stackedCrops(const unsigned char* image, std::ptrdiff_t stride, int width,
                                 int height, int pixelBytes) {
    int count = 0;
    EXPECT_EQ(nlmeans_choice_crops(width, height, 0, nullptr, &count), NLMEANS_OK);
    std::vector<int> rects(static_cast<std::size_t>(count) * 4);
    EXPECT_EQ(nlmeans_choice_crops(width, height, count, rects.data(), &count), NLMEANS_OK);
    const int side = count > 0 ? rects[2] : 0;
    const std::size_t row = static_cast<std::size_t>(side) * pixelBytes;
    StackedCrops s{std::vector<unsigned char>(row * static_cast<std::size_t>(side) * count),
                   static_cast<std::ptrdiff_t>(row)};
    for (int k = 0; k < count; ++k)
        for (int y = 0; y < side; ++y)
            std::memcpy(&s.bytes[row * static_cast<std::size_t>(k * side + y)],
                        image + (rects[4 * k + 1] + y) * stride + rects[4 * k] * pixelBytes, row);
    return s;
}

} // namespace imagetest

#endif
