// reference_luma_chroma.h - the luma/chroma colour mode written the plain way: RGB to Y, Cb
// and Cr by the formulas of docs/colour-modes.md, for 8-bit and 16-bit samples, and back.
#ifndef NLMEANS_TESTS_REFERENCE_LUMA_CHROMA_H
#define NLMEANS_TESTS_REFERENCE_LUMA_CHROMA_H

#include <array>
#include <cstdint>

#include "reference_nlmeans.h"
#include "reference_nlmeans16.h"

namespace nlmeans_reference {

// The luma plane is filtered as grey with this times sigma, the chroma with weights from whole
// Y, Cb, Cr patches with that times chroma sigma.
constexpr double kLumaStrength = 0.6;
constexpr double kChromaStrength = 0.8;

std::array<std::uint8_t, 3> toYCbCr(int r, int g, int b);
// `centred`: the samples are truncated means, each standing for the interval above it.
std::array<std::uint8_t, 3> toRgb(int y, int cb, int cr, bool centred);

// The same for 16-bit samples, with their own coefficients (docs/colour-modes.md): chroma
// centred on 32768, clipped at 65535.
std::array<std::uint16_t, 3> toYCbCr16(int r, int g, int b);
std::array<std::uint16_t, 3> toRgb16(int y, int cb, int cr, bool centred);

// The first three channels of every pixel as Y, Cb, Cr (3 channels).
Image lumaChroma(const Image& image);

// Channel `c` of an image alone (1 channel).
Image channel(const Image& image, int c);

// The image with the first three channels of every pixel replaced by the colour of the luma
// plane `y` and the Cb and Cr of `ycc` (both filtered), other channels kept; `centred` for
// truncated means.
Image withLumaChroma(const Image& image, const Image& y, const Image& ycc, bool centred);

// The three above for 16-bit images.
Image16 lumaChroma16(const Image16& image);
Image16 channel16(const Image16& image, int c);
Image16 withLumaChroma16(const Image16& image, const Image16& y, const Image16& ycc, bool centred);

} // namespace nlmeans_reference

#endif
