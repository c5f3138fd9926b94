// band_pool.h - run the bands of one image on a pool of worker threads.
#pragma once

#include <functional>

namespace nlm {

// Calls band(i) for every i in 0 ... count - 1, each from the worker thread that takes it
// next, on min(threads, count) std::threads. Meanwhile the calling thread calls
// progress(bandsDone) about ten times a second and once at the end. Returns when every band
// has finished; if a band throws, the rest are skipped and the first exception is rethrown.
void runBands(int count, int threads, const std::function<void(int)>& band,
              const std::function<void(int)>& progress);

} // namespace nlm
