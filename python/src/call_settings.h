// call_settings.h - the library's versioned settings from the keywords the package's calls take.
#pragma once

#include <optional>

#include "nlmeans_image.h"

namespace nlmeans_python {

// sigma empty: automatic; 0 windows, threads and jpeg_quality: the library's defaults.
inline nlmeans_settings settingsOf(std::optional<double> sigma, int templateSize, int searchSize,
                                   int threads, int jpegQuality, int rounding,
                                   int colourMode = NLMEANS_COLOUR_AUTO, double chromaSigma = 0.0) {
    nlmeans_settings settings = NLMEANS_SETTINGS_INIT;
    settings.rounding = rounding;
    settings.colour_mode = colourMode;
    settings.chroma_sigma = chromaSigma;
    nlmeans_options& options = settings.options;
    options.sigma = sigma ? *sigma : NLMEANS_SIGMA_AUTO;
    options.template_size = templateSize;
    options.search_size = searchSize;
    options.threads = threads;
    options.jpeg_quality = jpegQuality;
    return settings;
}

} // namespace nlmeans_python
