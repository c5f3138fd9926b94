// luma_chroma.h - the exact conversion between RGB and the luma and chroma that
// NLMEANS_COLOUR_LUMA_CHROMA filters apart (docs/colour-modes.md).
#ifndef NLMEANS_IMAGE_LUMA_CHROMA_H
#define NLMEANS_IMAGE_LUMA_CHROMA_H

#include <cstddef>
#include <cstdint>

namespace nlmeans {

// The strengths the two passes take for an image strength s (sigma or chroma sigma): the luma
// plane is filtered alone as grey at kLumaStrength * s, the chroma with weights from whole
// Y, Cb, Cr patches at kChromaStrength * s. White noise of s levels in R, G and B leaves
// 0.62 ... 0.67 s in each plane, and each filter works best somewhat below the noise it faces.
constexpr double kLumaStrength = 0.6;
constexpr double kChromaStrength = 0.8;

// `pixels` RGB pixels (3 bytes each) into Y, Cb, Cr pixels `ycc` (3 bytes each; may be rgb
// itself) and their Y samples alone into `y`: JPEG's full-range YCbCr with 16-bit
// fixed-point coefficients, rounded to nearest, Cb and Cr clipped at 255.
void splitLumaChroma(const std::uint8_t* rgb, std::size_t pixels, std::uint8_t* ycc,
                     std::uint8_t* y);

// The inverse, from the Y samples `y` and the Cb and Cr of the Y, Cb, Cr pixels `ycc`, into
// `pixels` pixels `step` bytes apart (their first three bytes): rounded to nearest and
// clipped to 0 ... 255. `centred` says that each sample stands for the interval above it (a
// truncated mean), and is then taken at its middle.
void joinLumaChroma(const std::uint8_t* y, const std::uint8_t* ycc, std::size_t pixels,
                    bool centred, std::uint8_t* rgb, std::ptrdiff_t step);

} // namespace nlmeans

#endif
