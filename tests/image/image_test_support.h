// image_test_support.h - images with padded rows, and what the image interface must give
// for them, computed through the six-function interface and through the plain reference.
#ifndef NLMEANS_TESTS_IMAGE_TEST_SUPPORT_H
#define NLMEANS_TESTS_IMAGE_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reference_nlmeans.h"
#include "reference_nlmeans16.h"

namespace imagetest {

// An image whose rows are `stride` bytes apart (the padding bytes hold a pattern of their own).
struct StridedImage {
    int width = 0, height = 0, channels = 0;
    std::ptrdiff_t stride = 0;
    std::vector<std::uint8_t> bytes;
    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }
};

StridedImage stridedImage(std::uint32_t seed, int width, int height, int channels, int padding);

// Whether the padding bytes between rows of a and b (same shape) are the same.
bool samePadding(const StridedImage& a, const StridedImage& b);

// The padding-free copy of the image.
nlmeans_reference::Image packed(const StridedImage& image);

// The filtered channels (first 3, or first 1) of each pixel.
nlmeans_reference::Image filteredPlane(const nlmeans_reference::Image& image);

// The aligning border with reflected edges, the edge pixel not repeated (... c b | a b c ...).
nlmeans_reference::Image reflect101Bordered(const nlmeans_reference::Image& plane, int tws,
                                            int sws);

// The expected result: colour (grey) channels from the plain reference filter, alpha copied;
// the means truncated, or rounded to nearest.
nlmeans_reference::Image referenceResult(const nlmeans_reference::Image& image, int tws, int sws,
                                         double sigma, bool nearest = false);

// The expected result of NLMEANS_COLOUR_LUMA_CHROMA for a colour image: its Y plane and its
// Y, Cb, Cr image through referenceResult at the strengths of sigma and chromaSigma.
nlmeans_reference::Image lumaChromaResult(const nlmeans_reference::Image& image, int tws, int sws,
                                          double sigma, double chromaSigma, bool nearest);

// The same through the six-function interface: one band-entry call per band, in order.
nlmeans_reference::Image bandEntryResult(const nlmeans_reference::Image& image, int tws, int sws,
                                         double sigma, int bands);

// The expected result for 16-bit samples (packed, 1 ... 4 channels): the filtered channels
// through the plain 16-bit reference with the reflected border, alpha copied.
nlmeans_reference::Image16 referenceResult16(const nlmeans_reference::Image16& image, int tws,
                                             int sws, double sigma, bool nearest = true);

// lumaChromaResult for 16-bit samples, through referenceResult16.
nlmeans_reference::Image16 lumaChromaResult16(const nlmeans_reference::Image16& image, int tws,
                                              int sws, double sigma, double chromaSigma,
                                              bool nearest);

} // namespace imagetest

#endif
