// tile_calls.h - the image interface's tile and noise-statistics calls, for nlmeans.dask.
#pragma once

#include <pybind11/pybind11.h>

namespace nlmeans_python {

// Adds denoise_tile, tile_halo, noise_halo, noise_statistics, noise_merge and
// noise_from_statistics to the module.
void defineTileCalls(pybind11::module_& m);

} // namespace nlmeans_python
