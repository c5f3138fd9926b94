// jpeg_noise_model.h - the noise an image had before JPEG compression, from the noise
// estimate of the decoded image and how the file was coded (its quantisation tables and
// chroma sampling).
#ifndef NLMEANS_IMAGE_JPEG_NOISE_MODEL_H
#define NLMEANS_IMAGE_JPEG_NOISE_MODEL_H

#include <array>
#include <cstdint>

namespace nlmeans {

// How a JPEG file coded its samples, as far as its noise goes: the quantisation steps of the
// luma plane and of each chroma plane in natural (row-major) order, how many luma samples across
// and down each chroma sample stands for (2, 2 for 4:2:0; 1, 1 for 4:4:4), whether the file
// was in colour (grey files have one plane), and the quality the table's bands read it as.
struct JpegCoding {
    std::array<std::uint16_t, 64> luma{}, cb{}, cr{};
    int chromaAcross = 2, chromaDown = 2;
    bool colour = true;
    int quality = 0; // 1 ... 100
};

// The coding libjpeg makes for a quality 1 ... 100: the example tables of the JPEG standard,
// scaled by 5000 / quality below 50 and by 200 - 2 x quality above, chroma at 4:2:0.
JpegCoding standardJpegCoding(int quality);

// The quality whose standard luma table has the sum of steps closest to `luma`'s (libjpeg's
// scaling inverted on the sum, to about one step), 1 ... 100.
int qualityOfLumaTable(const std::array<std::uint16_t, 64>& luma);

// Compression removes the noise of the frequencies it quantises to nothing, and in flat
// regions, where the estimate looks, that is most of them: the estimate reads a fraction of
// the noise that was there before. This finds the standard deviation s of white Gaussian noise
// that, added to a flat grey (or, for a colour image of a colour file, grey RGB) image,
// compressed as `coding` says (colour as YCbCr, each chroma plane reduced by the mean of its
// blocks of samples; decoded with libjpeg's smooth upsampling where a plane is halved along an
// axis, samples repeated where it is reduced more) and decoded, reads `estimate`: the
// simulation runs on a fixed noise pattern, so the result is the same on every run. Returns
// `estimate` itself if no s reads as much.
double noiseBeforeCompression(double estimate, int channels, const JpegCoding& coding);

} // namespace nlmeans

#endif
