// window_defaults.h - template and search sizes chosen from the filter strength.
#pragma once

namespace nlm {

struct WindowSizes {
    int templateSize;
    int searchSize;
};

// Small patches for weak noise (they still find many matches and keep fine detail); larger
// patches and windows for strong noise, where a small patch's distance is mostly noise.
WindowSizes defaultWindows(double sigma);

} // namespace nlm
