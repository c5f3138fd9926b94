// reference_luma_chroma.h - the luma/chroma colour mode written the plain way: RGB to Y, Cb
// and Cr by the formulas of docs/colour-modes.md, each plane filtered as a grey image, back.
#ifndef NLMEANS_TESTS_REFERENCE_LUMA_CHROMA_H
#define NLMEANS_TESTS_REFERENCE_LUMA_CHROMA_H

#include <array>
#include <cstdint>

#include "reference_nlmeans.h"

namespace nlmeans_reference {

// A plane is filtered with this times the image's strength (sigma or chroma sigma).
constexpr double kLumaChromaPlaneStrength = 0.6;

std::array<std::uint8_t, 3> toYCbCr(int r, int g, int b);
// `centred`: the samples are truncated means, each standing for the interval above it.
std::array<std::uint8_t, 3> toRgb(int y, int cb, int cr, bool centred);

// The three planes (1 channel each) of the first three channels of every pixel.
std::array<Image, 3> lumaChromaPlanes(const Image& image);

// The image with the first three channels of every pixel replaced by the colours of the
// (filtered) planes, other channels kept; `centred` for planes of truncated means.
Image withLumaChroma(const Image& image, const std::array<Image, 3>& planes, bool centred);

} // namespace nlmeans_reference

#endif
