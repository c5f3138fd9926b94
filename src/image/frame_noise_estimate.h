// frame_noise_estimate.h - the noise of a frame of a sequence, from what changes between it and
// its neighbours once their motion is followed, weighed against the frame's own estimate.
#ifndef NLMEANS_IMAGE_FRAME_NOISE_ESTIMATE_H
#define NLMEANS_IMAGE_FRAME_NOISE_ESTIMATE_H

#include <vector>

#include "image_view.h"

namespace nlmeans {

// The standard deviation of the noise in `current` and `other` (one size, channel count and
// sample size; two frames of one scene, each with noise of its own) from their differences:
// regions of 32 x 32 pixels of `current` each take the whole-pixel shift of `other` (up to 3
// pixels either way) that matches them best, and the mean of the flattest twentieth of their
// 8 x 8 blocks' squared differences at that shift (block channels touching no clipped sample)
// is scaled by what pure noise gives for it. Negative when the frames hold no such block
// (frames under 38 x 38 pixels, or all blocks clipped). Integer sums on `threads` threads: the
// value does not depend on the thread count. Throws std::bad_alloc.
double frameDifferenceSigma(const ImageView& current, const ImageView& other, int threads);

// The noise estimate of frames[current] searched with the other frames (in time order): the
// single-image estimate of that frame (estimateNoiseSigma), lowered to the frame-difference
// estimate against its nearest neighbours (the larger of the one before and the one after)
// where that is smaller, but never below half of it. Texture reads as noise in one frame but
// stays put (or moves) from one frame to the next, where noise does not; the floor keeps a
// repeated frame, whose difference is nothing, from turning the filter off. One frame: the
// single-image estimate. Throws std::bad_alloc.
double frameNoiseSigma(const std::vector<ImageView>& frames, int current, int threads);

} // namespace nlmeans

#endif
