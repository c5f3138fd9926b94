// luma_chroma.h - the exact conversion between RGB and the luma and chroma planes that
// NLMEANS_COLOUR_LUMA_CHROMA filters one at a time (docs/colour-modes.md).
#ifndef NLMEANS_IMAGE_LUMA_CHROMA_H
#define NLMEANS_IMAGE_LUMA_CHROMA_H

#include <cstddef>
#include <cstdint>

namespace nlmeans {

// A plane's filter strength for an image strength s is kPlaneStrength * s: white noise of
// s levels in R, G and B leaves 0.62 ... 0.67 s in each plane, and a grey filter works best
// a little below the noise it faces.
constexpr double kPlaneStrength = 0.6;

// `pixels` RGB pixels (3 bytes each) into their Y, Cb and Cr samples: JPEG's full-range
// YCbCr with 16-bit fixed-point coefficients, rounded to nearest, Cb and Cr clipped at 255.
void splitLumaChroma(const std::uint8_t* rgb, std::size_t pixels, std::uint8_t* y, std::uint8_t* cb,
                     std::uint8_t* cr);

// The inverse, into `pixels` pixels `step` bytes apart (their first three bytes): rounded to
// nearest and clipped to 0 ... 255. `centred` says that each plane sample stands for the
// interval above it (a truncated mean), and is then taken at its middle.
void joinLumaChroma(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                    std::size_t pixels, bool centred, std::uint8_t* rgb, std::ptrdiff_t step);

} // namespace nlmeans

#endif
