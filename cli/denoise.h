// denoise.h - one image through the library: border, bands on the pool, alpha carried over.
#pragma once

#include <functional>

#include "image.h"

namespace nlm {

struct FilterSettings {
    double sigma = 10.0;
    int templateSize = 7;
    int searchSize = 21;
    int threads = 1;
};

// Rows per band: far more bands than threads keeps the cores busy to the end and the
// progress bar smooth, while a band call still costs far more than its bookkeeping.
constexpr int kRowsPerBand = 2;

int bandCountFor(int height);

// Filters the colour (or grey) channels of `in`; alpha is copied unchanged. progress(f)
// gets the finished fraction 0 ... 1 from the calling thread. Throws std::runtime_error if
// the library refuses the job. Calls into the library never overlap between two images.
Image denoise(const Image& in, const FilterSettings& settings,
              const std::function<void(double)>& progress);

} // namespace nlm
