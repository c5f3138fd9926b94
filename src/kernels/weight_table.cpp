// weight_table.cpp - builds the distance-to-weight table.
#include "weight_table.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "allocation.h"
#include "weight_exp.h"

namespace nlmeans {

namespace {

std::atomic<long> liveTables{0};

struct TableDeleter {
    void operator()(WeightTable* table) const {
        delete table;
        liveTables.fetch_sub(1);
    }
};

} // namespace

long liveWeightTables() {
    return liveTables.load();
}

bool tableServes(const WeightTable& table, double sigma, int channels) {
    const double sigmaSquared = sigma * sigma;
    return table.channels == channels &&
           std::memcmp(&table.sigmaSquared, &sigmaSquared, sizeof sigmaSquared) == 0;
}

std::shared_ptr<const WeightTable> buildWeightTable(double sigma, int channels) {
    const std::size_t n = static_cast<std::size_t>(channels) * 65536u;
    auto table = std::make_unique<WeightTable>();
    table->sigmaSquared = sigma * sigma;
    table->channels = channels;
    table->size = n;
    table->entries = allocateArray<double>(n);

    // The grouping of both expressions is part of the result: other groupings round
    // differently and move entries by an ulp.
    const double scale = -((1.0 / (sigma * sigma)) * (1.0 / static_cast<double>(channels)));
    const double offset = (sigma * 2.0) * sigma;
    double* entries = table->entries.get();
    std::size_t cutoff = n;
    for (std::size_t i = 0; i < n; ++i) {
        double d = static_cast<double>(i) - offset;
        if (d < 0.0)
            d = 0.0;
        // exp(0 * scale) is 1.0 for every finite scale; asking for it directly also gives
        // sigma 0 (infinite scale) its limit instead of 0 * inf = NaN.
        const double v = d == 0.0 ? 1.0 : weightExp(d * scale);
        entries[i] = v;
        if (v < 0.001) {
            cutoff = i;
            break;
        }
    }
    std::fill(entries + cutoff, entries + n, 0.0);
    table->cutoff = cutoff;

    std::shared_ptr<const WeightTable> shared(table.get(), TableDeleter());
    table.release();
    liveTables.fetch_add(1);
    return shared;
}

} // namespace nlmeans
