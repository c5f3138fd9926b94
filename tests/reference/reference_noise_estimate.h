// reference_noise_estimate.h - the noise estimate computed the plain way: the whole image
// as a plane of doubles, every block's squares summed in doubles.
#ifndef NLMEANS_TESTS_REFERENCE_NOISE_ESTIMATE_H
#define NLMEANS_TESTS_REFERENCE_NOISE_ESTIMATE_H

#include <cstdint>

namespace nlmeans_reference {

// `pixels`: height rows of width pixels of `channels` (1 ... 4) interleaved samples, no
// padding; alpha (channels 2 and 4) is ignored.
double noiseSigma(const std::uint8_t* pixels, int width, int height, int channels);

} // namespace nlmeans_reference

#endif
