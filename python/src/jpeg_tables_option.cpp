// jpeg_tables_option.cpp - a JPEG file's tables from the package's lists.
#include "jpeg_tables_option.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace nlmeans_python {

// Converts nested integer lists into the library's fixed-size struct, testing each list's length
// before indexing it, so a malformed list ends in a ValueError instead of an out-of-bounds access.
std::optional<nlmeans_jpeg_tables> jpegTablesOf(const std::optional<TableSteps>& steps,
                                                const TableUse& components) {
    // Without steps, components is not looked at and may have any shape.
    if (!steps)
        return std::nullopt;
    // A list that is present but empty is an error, unlike None.
    if (steps->empty() || steps->size() > 4 || (components.size() != 1 && components.size() != 3))
        throw py::value_error("nlmeans.denoise: jpeg_tables must hold 1 to 4 tables and 1 or 3 "
                              "components");
    // Zeroed first, so entries beyond the given tables and components stay 0.
    nlmeans_jpeg_tables t{};
    t.table_count = static_cast<int>(steps->size());
    for (std::size_t i = 0; i < steps->size(); ++i) {
        if ((*steps)[i].size() != 64)
            throw py::value_error("nlmeans.denoise: each JPEG table has 64 steps");
        for (std::size_t k = 0; k < 64; ++k) {
            const int v = (*steps)[i][k];
            // Must precede the cast: 65536 would wrap to 0 in a 16-bit unsigned short.
            if (v < 0 || v > 65535)
                throw py::value_error("nlmeans.denoise: JPEG table steps lie in 0 ... 65535");
            t.steps[i][k] = static_cast<unsigned short>(v);
        }
    }
    t.components = static_cast<int>(components.size());
    for (std::size_t c = 0; c < components.size(); ++c) {
        if (components[c].size() != 3)
            throw py::value_error("nlmeans.denoise: each JPEG component is (table, h, v)");
        // Copied as given; only the triple's length is tested here.
        t.table_of[c] = components[c][0];
        t.h_sampling[c] = components[c][1];
        t.v_sampling[c] = components[c][2];
    }
    return t;
}

} // namespace nlmeans_python
