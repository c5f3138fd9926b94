// psnr.h - peak signal-to-noise ratio of one image against a clean one.
#pragma once

#include <string>

#include "image.h"

namespace nlm {

// Over the colour (or grey) channels, peak 255; alpha is not compared. Infinity for
// identical images. Returns an empty `mismatch` when the images can be compared, else why
// not (sizes or channel kinds differ).
double psnr(const io::Image& clean, const io::Image& other, std::string& mismatch);

} // namespace nlm
