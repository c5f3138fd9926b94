// scene.h - the generated test scene: flat areas, gradients, sharp edges, fine texture.
#pragma once

#include <cstdint>

#include "image.h"

namespace nlm {

// A clean scene of w x h pixels with 1 (grey) or 3 (RGB) channels; the same picture at every
// size, scaled. Quadrants: a flat panel with a sharp disc and bars, stripes and a
// checkerboard of fine texture, rings over a gradient, and a step wedge of flat greys; thin
// lines cross the whole.
io::Image makeScene(int w, int h, int channels);

// clean + sigma * N(0, 1) per sample, rounded and clipped to 0 ... 255, from a fixed seed.
// Samples of an alpha channel (channels 2 and 4) are left clean.
io::Image addGaussianNoise(const io::Image& clean, double sigma, std::uint64_t seed);

} // namespace nlm
