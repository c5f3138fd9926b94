// noise_estimate.h - the standard deviation of Gaussian noise in an image.
#ifndef NLMEANS_IMAGE_NOISE_ESTIMATE_H
#define NLMEANS_IMAGE_NOISE_ESTIMATE_H

#include "image_view.h"
#include "source_rows.h"

namespace nlmeans {

// Immerkaer's method per 8x8 block and filtered channel, read at the flattest tenth of the
// block channels that touch no clipped (0 or 255) sample, and scaled by what pure noise
// gives at that percentile. Images under 3 x 3 pixels give 0. The blocks are summed in
// integers on `threads` threads, so the estimate does not depend on the thread count.
// Throws std::bad_alloc.
// With sourceRows (a source still being filled) each group of blocks waits for its rows;
// returns a negative value if the source failed.
double estimateNoiseSigma(const ImageView& image, int threads,
                          const SourceRows& sourceRows = nullptr);

} // namespace nlmeans

#endif
