// reference_temporal.h - the temporal filter written the plain way: every patch sum of every
// candidate in every frame from scratch, the orders of docs/temporal.md.
#ifndef NLMEANS_TESTS_REFERENCE_TEMPORAL_H
#define NLMEANS_TESTS_REFERENCE_TEMPORAL_H

#include <vector>

#include "reference_nlmeans.h"
#include "reference_nlmeans16.h"

namespace nlmeans_reference {

// Frame `current` of `frames` (one size, 1 ... 4 channels: colour filtered for 3 and 4, grey
// for 1 and 2, alpha copied) filtered with the windows tws x sws and strength sigma over all
// the frames given.
Image temporalResult(const std::vector<Image>& frames, int current, int tws, int sws, double sigma,
                     bool nearest);

// The same for 16-bit frames (not bordered here: Image16 as a plain image), weights found as
// the 16-bit single-image filter finds them (weightTable16, Q >> shift clamped to the last
// entry), sigma in 16-bit levels.
Image16 temporalResult16(const std::vector<Image16>& frames, int current, int tws, int sws,
                         double sigma, bool nearest);

} // namespace nlmeans_reference

#endif
