// weight_cache.cpp - a small most-recently-used list of weight tables.
#include "weight_cache.h"

#include <mutex>
#include <vector>

namespace nlmeans {
namespace {

// Enough for a host that alternates a few settings; each table is 0.5 or 1.5 MB.
constexpr std::size_t kCachedTables = 4;

std::mutex cacheMutex;
std::vector<std::shared_ptr<const WeightTable>> cache; // most recent first

} // namespace

std::shared_ptr<const WeightTable> cachedWeightTable(double sigma, int channels) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    std::shared_ptr<const WeightTable> table;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (tableServes(**it, sigma, channels)) {
            table = *it;
            cache.erase(it);
            break;
        }
    }
    // Built under the lock: calls that need the same table wait for it rather than build
    // copies of it.
    if (!table)
        table = buildWeightTable(sigma, channels);
    if (cache.size() >= kCachedTables)
        cache.pop_back();
    cache.insert(cache.begin(), table);
    return table;
}

} // namespace nlmeans
