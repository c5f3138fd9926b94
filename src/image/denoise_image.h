// denoise_image.h - one image through the band kernels, on worker threads.
#ifndef NLMEANS_IMAGE_DENOISE_IMAGE_H
#define NLMEANS_IMAGE_DENOISE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "image_view.h"
#include "source_rows.h"

namespace nlmeans {

struct FilterJob {
    double sigma;
    int templateSize, searchSize; // odd, template <= search, search >= 3
    int threads;                  // >= 1
    bool nearest = false;         // means rounded to nearest, else truncated
    SourceRows sourceRows;
    ImageRegion region; // where the source and the filtered pixels lie in the whole image
    // Colour only: filter luma and chroma apart (luma_chroma.h), the Y plane as grey with
    // strength sigma, Cb and Cr with weights from whole Y, Cb, Cr patches with chromaSigma.
    bool lumaChroma = false;
    double chromaSigma = 0.0;
    // > 0: the threads come from the process's budget of that many CPUs shared by every job
    // that sets it (runSharedTasks), up to `threads`; only for jobs without rowsDone.
    int sharedCpus = 0;
};

// Filters the colour (or grey) channels of job.region of the image that `source` holds part
// of into dst (the region's shape, its own stride; for a whole image dst may be source.data
// itself with the same stride) and copies alpha. rowsDone(n) is called
// from the calling thread as in runTasks, n the leading destination rows that are final;
// once it returns false no further band starts and the call returns false. Each band first
// waits for the source rows it reads (job.sourceRows; a tile waits for its whole source); a
// failed source also returns false.
// Throws std::bad_alloc. *bands receives the band count.
bool denoiseImage(const ImageView& source, std::uint8_t* dst, std::ptrdiff_t dstStride,
                  const FilterJob& job, const std::function<bool(int rowsDone)>& rowsDone,
                  int* bands);

} // namespace nlmeans

#endif
