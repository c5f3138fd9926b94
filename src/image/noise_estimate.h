// noise_estimate.h - the standard deviation of Gaussian noise in an image.
#ifndef NLMEANS_IMAGE_NOISE_ESTIMATE_H
#define NLMEANS_IMAGE_NOISE_ESTIMATE_H

#include "image_view.h"

namespace nlmeans {

// Immerkaer's method per 8x8 block of the filtered channels, read at the flattest tenth
// of the blocks that touch no clipped (0 or 255) sample, and scaled by what pure noise
// gives at that percentile. Images under 3 x 3 pixels give 0. The blocks are summed in
// integers on `threads` threads, so the estimate does not depend on the thread count.
// Throws std::bad_alloc.
double estimateNoiseSigma(const ImageView& image, int threads);

} // namespace nlmeans

#endif
