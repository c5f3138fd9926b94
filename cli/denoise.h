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

// Bands of an image: at least four per thread keeps the cores busy to the end and the
// progress bar smooth, but the library starts each band's running sums from scratch (the
// first row of a band costs about `templateSize` ordinary rows), so a band is kept to
// 3 x templateSize rows where the image is tall enough.
int bandCountFor(int height, int templateSize, int threads);

// Filters the colour (or grey) channels of `in`; alpha is copied unchanged. progress(f)
// gets the finished fraction 0 ... 1 from the calling thread. Throws std::runtime_error if
// the library refuses the job. Calls into the library never overlap between two images.
Image denoise(const Image& in, const FilterSettings& settings,
              const std::function<void(double)>& progress);

} // namespace nlm
