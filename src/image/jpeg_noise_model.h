// jpeg_noise_model.h - the noise an image had before JPEG compression, from the noise
// estimate of the decoded image and the file's quantisation tables.
#ifndef NLMEANS_IMAGE_JPEG_NOISE_MODEL_H
#define NLMEANS_IMAGE_JPEG_NOISE_MODEL_H

#include <array>
#include <cstdint>

namespace nlmeans {

// A JPEG file's quantisation tables in natural (row-major) order: luminance and chrominance.
struct JpegTables {
    std::array<std::uint16_t, 64> luma;
    std::array<std::uint16_t, 64> chroma;
};

// The tables libjpeg makes for a quality 1 ... 100 (the example tables of the JPEG standard,
// scaled by 5000 / quality below 50 and by 200 - 2 x quality above).
JpegTables standardJpegTables(int quality);

// Compression removes the noise of the frequencies it quantises to nothing, and in flat
// regions, where the estimate looks, that is most of them: the estimate reads a fraction of
// the noise that was there before. This finds the standard deviation s of white Gaussian noise
// that, added to a flat grey (or, for channels 3, grey RGB) image, compressed with these tables
// (colour as YCbCr with chroma halved both ways, 4:2:0, and decoded with libjpeg's smooth
// upsampling) and decoded, reads `estimate`: the simulation runs on a fixed noise pattern, so
// the result is the same on every run. Returns `estimate` itself if no s reads as much.
double noiseBeforeCompression(double estimate, int channels, const JpegTables& tables);

} // namespace nlmeans

#endif
