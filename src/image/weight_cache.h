// weight_cache.h - weight tables shared by the image calls that run at the same time.
#ifndef NLMEANS_IMAGE_WEIGHT_CACHE_H
#define NLMEANS_IMAGE_WEIGHT_CACHE_H

#include <memory>

#include "kernels/weight_table.h"

namespace nlmeans {

// The table for (sigma, channels), built on first use. The cache keeps the few tables used
// last; a table it drops lives on while a call still holds it, so memory stays bounded by
// the cache plus the calls running. Thread-safe. Throws std::bad_alloc.
std::shared_ptr<const WeightTable> cachedWeightTable(double sigma, int channels);

} // namespace nlmeans

#endif
