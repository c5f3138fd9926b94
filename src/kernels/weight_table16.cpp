// weight_table16.cpp - builds the 16-bit filter's distance-to-weight table.
#include "weight_table16.h"

#include <cmath>

#include "allocation.h"
#include "weight_exp.h"

namespace nlmeans {

int tableShift16(double sigma, int channels, int tws) {
    const double reach = (2.0 + 7.0 * channels) * (sigma * sigma);
    const double last = static_cast<double>(largestTable16(channels) - 1);
    const double area = static_cast<double>(tws) * tws;
    for (int s = 0; s < 62; ++s)
        if (last * std::ldexp(1.0, s) / area >= reach)
            return s;
    return 62; // a sigma so large (or infinite) that every patch sum indexes entry 0
}

std::unique_ptr<const WeightTable16> buildWeightTable16(double sigma, int channels, int tws) {
    auto table = std::make_unique<WeightTable16>();
    table->shift = tableShift16(sigma, channels, tws);
    const std::size_t n = largestTable16(channels);
    auto entries = allocateArray<double>(n);
    const double step = std::ldexp(1.0, table->shift) / (static_cast<double>(tws) * tws);
    const double scale = -((1.0 / (sigma * sigma)) * (1.0 / static_cast<double>(channels)));
    const double offset = (sigma * 2.0) * sigma;
    std::size_t size = n;
    for (std::size_t i = 0; i < n; ++i) {
        double d = static_cast<double>(i) * step - offset;
        if (d < 0.0)
            d = 0.0;
        // As in the 8-bit table: exp(0 * scale) is 1.0 directly, which also gives sigma 0
        // its limit.
        const double v = d == 0.0 ? 1.0 : weightExp(d * scale);
        if (v < 0.001 || i + 1 == n) {
            entries[i] = 0.0;
            size = i + 1;
            break;
        }
        entries[i] = v;
    }
    table->size = size;
    table->entries = std::move(entries);
    return table;
}

} // namespace nlmeans
