// noise_estimate.h - the standard deviation of additive noise, estimated from one image.
#pragma once

#include "image.h"

namespace nlm {

// Immerkaer's Laplacian-difference operator cancels flat areas and linear gradients and
// keeps noise; its mean square is measured in small blocks and read at a low percentile,
// where the flattest blocks are, so that edges and texture do not count as noise. Blocks
// touching clipped samples (0 or 255) are left out, since clipping hides noise. The
// percentile's own bias is removed by measuring the same percentile on synthetic noise.
// Colour and grey channels only (alpha ignored). Returns 0 for images under 3x3 pixels.
double estimateNoiseSigma(const Image& image);

} // namespace nlm
