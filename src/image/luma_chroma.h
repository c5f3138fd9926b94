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

// `pixels` RGB pixels (3 samples each) into Y, Cb, Cr pixels `ycc` (3 samples each; may be rgb
// itself) and their Y samples alone into `y`: JPEG's full-range YCbCr with 16-bit
// fixed-point coefficients, rounded to nearest, Cb and Cr clipped at the largest sample (255,
// 65535); the chroma offset is half the range (128, 32768). For 8-bit and 16-bit samples.
template <class S> void splitLumaChroma(const S* rgb, std::size_t pixels, S* ycc, S* y);

// The inverse, from the Y samples `y` and the Cb and Cr of the Y, Cb, Cr pixels `ycc`, into
// `pixels` pixels `step` samples apart (their first three samples): rounded to nearest and
// clipped to the samples' range. `centred` says that each sample stands for the interval above
// it (a truncated mean), and is then taken at its middle.
template <class S>
void joinLumaChroma(const S* y, const S* ycc, std::size_t pixels, bool centred, S* rgb,
                    std::ptrdiff_t step);

extern template void splitLumaChroma(const std::uint8_t*, std::size_t, std::uint8_t*,
                                     std::uint8_t*);
extern template void splitLumaChroma(const std::uint16_t*, std::size_t, std::uint16_t*,
                                     std::uint16_t*);
extern template void joinLumaChroma(const std::uint8_t*, const std::uint8_t*, std::size_t, bool,
                                    std::uint8_t*, std::ptrdiff_t);
extern template void joinLumaChroma(const std::uint16_t*, const std::uint16_t*, std::size_t, bool,
                                    std::uint16_t*, std::ptrdiff_t);

} // namespace nlmeans

#endif
