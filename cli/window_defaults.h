// window_defaults.h - template and search sizes chosen from the filter strength.
#pragma once

namespace nlm {

struct WindowSizes {
    int templateSize;
    int searchSize;
};

// A small template throughout, and a search window that narrows as the noise grows.
WindowSizes defaultWindows(double sigma);

} // namespace nlm
