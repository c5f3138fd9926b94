// psnr.cpp - PSNR in dB.
#include "psnr.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace nlm {

double psnr(const io::Image& clean, const io::Image& other, std::string& mismatch) {
    mismatch.clear();
    const int c = io::colourChannels(clean.channels);
    // The 0.0 returned for a mismatch is no measurement; callers tell the two apart by the text in
    // `mismatch`.
    if (clean.width != other.width || clean.height != other.height) {
        mismatch = "is " + std::to_string(clean.width) + "x" + std::to_string(clean.height) +
                   ", the image compared is " + std::to_string(other.width) + "x" +
                   std::to_string(other.height);
        return 0.0;
    }
    if (io::colourChannels(other.channels) != c) {
        mismatch = c == 3 ? "is colour, the image compared is grey"
                          : "is grey, the image compared is colour";
        return 0.0;
    }
    // At the clean image's bit depth, its largest level the peak.
    const io::Image same = io::withBitDepth(other, clean.bitDepth);
    const double peak = clean.peak();
    double sum = 0.0;
    for (std::size_t i = 0, n = clean.pixelCount(); i < n; ++i) {
        for (int ch = 0; ch < c; ++ch) {
            // Each image is indexed with its own channel count, so RGB can be compared with RGBA:
            // pixel 2 starts at sample 6 in one and at sample 8 in the other.
            const double d = static_cast<double>(clean.sample(i * clean.channels + ch)) -
                             same.sample(i * same.channels + ch);
            sum += d * d;
        }
    }
    // Identical samples would make the division below one by zero.
    if (sum == 0.0)
        return std::numeric_limits<double>::infinity();
    const double mse = sum / (static_cast<double>(clean.pixelCount()) * c);
    // With a peak of 255 and a mean squared error of 25, this is 10 x log10(65025 / 25), about
    // 34.15 dB.
    return 10.0 * std::log10(peak * peak / mse);
}

} // namespace nlm
