// temporal_denoise.h - one frame of a sequence through the temporal kernel, on worker threads.
#ifndef NLMEANS_IMAGE_TEMPORAL_DENOISE_H
#define NLMEANS_IMAGE_TEMPORAL_DENOISE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "denoise_image.h"
#include "image_view.h"

namespace nlmeans {

// Filters the colour (or grey) channels of frames[current] into dst (its shape, its own stride)
// with the search window spread over every frame given (of one size, channel count and sample
// size: one byte, or two in the machine's order),
// and copies its alpha. Uses job.sigma, windows, threads and rounding. Throws std::bad_alloc.
// *bands receives the band count. rowsDone, if given, is called from the calling thread with
// the count of leading rows of dst that are final, whenever it grows and at least every 100 ms;
// once it returns false no further band starts and the call returns false.
bool denoiseFrames(const std::vector<ImageView>& frames, int current, std::uint8_t* dst,
                   std::ptrdiff_t dstStride, const FilterJob& job, int* bands,
                   const std::function<bool(int rows)>& rowsDone = nullptr);

} // namespace nlmeans

#endif
