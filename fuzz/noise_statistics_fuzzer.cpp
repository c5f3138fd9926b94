// noise_statistics_fuzzer.cpp - bytes as noise statistics (stored or sent between processes,
// so not to be trusted): split in two at a point the first byte picks, each part merged with the
// other and read as an estimate (seeds: the statistics of two halves of small images). A refusal is
// NLMEANS_ERROR_STATISTICS and writes nothing; an accepted merge fits the capacity it asked for and
// reads again; an estimate is finite, >= 0.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nlmeans_image.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void readEstimate(const std::uint8_t* bytes, std::size_t size) {
    double sigma = -7.0;
    const nlmeans_status s = nlmeans_noise_from_statistics(bytes, size, &sigma);
    // An empty part may have no address at all.
    const nlmeans_status refused = bytes ? NLMEANS_ERROR_STATISTICS : NLMEANS_ERROR_NULL_POINTER;
    check(s == NLMEANS_OK ? std::isfinite(sigma) && sigma >= 0.0 : s == refused && sigma == -7.0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t cut = 1 + (data[0] * (size - 1)) / 255;
    const std::vector<std::uint8_t> a(data + 1, data + cut), b(data + cut, data + size);
    readEstimate(a.data(), a.size());
    readEstimate(b.data(), b.size());
    std::size_t needed = 0;
    const nlmeans_status s =
        nlmeans_noise_merge(a.data(), a.size(), b.data(), b.size(), nullptr, &needed);
    check(s == NLMEANS_OK || s == NLMEANS_ERROR_STATISTICS ||
          (s == NLMEANS_ERROR_NULL_POINTER && (a.empty() || b.empty())));
    if (s != NLMEANS_OK)
        return 0;
    check(needed <= a.size() + b.size());
    std::vector<std::uint8_t> merged(needed, 0xEE);
    std::size_t written = merged.size();
    check(nlmeans_noise_merge(a.data(), a.size(), b.data(), b.size(), merged.data(), &written) ==
          NLMEANS_OK);
    check(written == needed);
    std::size_t again = 0;
    check(nlmeans_noise_merge(merged.data(), written, merged.data(), 0, nullptr, &again) ==
          NLMEANS_ERROR_STATISTICS); // an empty part is not statistics
    readEstimate(merged.data(), written);
    return 0;
}
