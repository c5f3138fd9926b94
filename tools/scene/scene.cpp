// scene.cpp - an analytic picture, evaluated per pixel, so it needs no data files.
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "image/gaussian.h"

namespace nlm {
namespace {

struct Rgb {
    double r, g, b;
};

constexpr double kPi = 3.14159265358979323846;

Rgb sceneAt(double x, double y, int w, int h) {
    const double u = x / w, v = y / h;
    // Background: a smooth two-way gradient.
    Rgb c{50 + 150 * u, 70 + 110 * v, 190 - 120 * u * v};

    if (u < 0.5 && v < 0.5) {
        // Flat panel with a sharp dark disc and two bars.
        if (u > 0.04 && u < 0.46 && v > 0.06 && v < 0.44)
            c = {196, 178, 140};
        const double dx = u - 0.22, dy = (v - 0.25) * h / w;
        if (dx * dx + dy * dy < 0.1 * 0.1)
            c = {40, 52, 78};
        if (u > 0.36 && u < 0.42 && v > 0.1 && v < 0.4)
            c = {150, 30, 36};
        if (v > 0.38 && v < 0.41 && u > 0.06 && u < 0.3)
            c = {236, 236, 228};
    } else if (v < 0.5) {
        // Fine texture: vertical stripes whose period shrinks downwards, then a checkerboard.
        if (v < 0.3) {
            const double period = 8.0 - 5.0 * (v / 0.3);
            const double s = std::sin(2 * kPi * x / period);
            c = {128 + 70 * s, 120 + 60 * s, 110 + 50 * s};
        } else {
            const bool dark = ((static_cast<int>(x) / 3) + (static_cast<int>(y) / 3)) % 2 != 0;
            c = dark ? Rgb{70, 90, 60} : Rgb{170, 190, 140};
        }
    } else if (u < 0.5) {
        // Rings of a moderate frequency over the gradient.
        const double dx = x - 0.25 * w, dy = y - 0.75 * h;
        const double s = std::sin(std::sqrt(dx * dx + dy * dy) * 0.45);
        c = {c.r * 0.6 + 50 * s + 40, c.g * 0.6 + 40 * s + 30, c.b * 0.6 - 30 * s + 30};
    } else {
        // Step wedge: eight flat greys with sharp boundaries.
        const int step = std::min(7, static_cast<int>((u - 0.5) / 0.5 * 8));
        const double g = 36 + step * 26;
        c = {g, g, g};
    }
    // Thin lines across everything.
    if (std::fabs(y - (0.15 * h + 0.6 * x)) < 0.6)
        c = {20, 20, 20};
    if (std::fabs(x - 0.8 * w) < 0.5 && v > 0.55)
        c = {245, 245, 245};
    return c;
}

std::uint8_t toByte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

io::Image makeScene(int w, int h, int channels) {
    io::Image img(w, h, channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = sceneAt(x + 0.5, y + 0.5, w, h);
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * channels];
            if (channels == 3) {
                p[0] = toByte(c.r);
                p[1] = toByte(c.g);
                p[2] = toByte(c.b);
            } else {
                p[0] = toByte(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
            }
        }
    }
    return img;
}

io::Image addGaussianNoise(const io::Image& clean, double sigma, std::uint64_t seed) {
    io::Image noisy = clean;
    nlmeans::GaussianSource noise(seed);
    const int colour = io::colourChannels(clean.channels);
    for (std::size_t i = 0, n = clean.pixelCount(); i < n; ++i)
        for (int ch = 0; ch < colour; ++ch) {
            std::uint8_t& s = noisy.pixels[i * clean.channels + ch];
            s = toByte(s + sigma * noise.next());
        }
    return noisy;
}

} // namespace nlm
