// frame_noise_test.cpp - nlmeans_estimate_noise_frame: a moving texture whose single-image
// estimate reads texture as noise, on every sample type and thread count; what the neighbours
// may and may not do to the single-image estimate; the refused calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nlmeans_image.h"

namespace {

// Frames of one fine random texture (uniform within +-20 of mid-grey, every pixel its own)
// moved by (dx, dy) whole pixels a frame, each frame with Gaussian noise of its own: the
// texture is as strong as the noise in every block, so a single frame's estimate reads both.
std::vector<std::vector<std::uint8_t>> movingTexture(int count, int w, int h, int channels,
                                                     double noise, int dx, int dy,
                                                     std::uint32_t seed) {
    const int margin = 8 * count;
    const int bw = w + 2 * margin, bh = h + 2 * margin;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> texture(108, 148);
    std::vector<int> big(static_cast<std::size_t>(bw) * bh * channels);
    for (int& v : big)
        v = texture(rng);
    std::normal_distribution<double> gauss(0.0, noise);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int f = 0; f < count; ++f) {
        std::vector<std::uint8_t> frame;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    const int sx = margin + x + f * dx, sy = margin + y + f * dy;
                    const double v =
                        big[(static_cast<std::size_t>(sy) * bw + sx) * channels + c] + gauss(rng);
                    frame.push_back(static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5));
                }
        frames.push_back(frame);
    }
    return frames;
}

std::vector<std::vector<std::uint16_t>> widened(const std::vector<std::vector<std::uint8_t>>& in) {
    std::vector<std::vector<std::uint16_t>> out;
    for (const auto& f : in) {
        std::vector<std::uint16_t> g;
        for (std::uint8_t v : f)
            g.push_back(static_cast<std::uint16_t>(v * 257));
        out.push_back(g);
    }
    return out;
}

template <class T> std::vector<const void*> pointers(const std::vector<std::vector<T>>& frames) {
    std::vector<const void*> p;
    for (const auto& f : frames)
        p.push_back(f.data());
    return p;
}

double frameEstimate(const std::vector<const void*>& frames, int current, int w, int h,
                     int channels, int type, int bytes, int threads) {
    double sigma = -1.0;
    EXPECT_EQ(nlmeans_estimate_noise_frame(frames.data(), static_cast<int>(frames.size()), current,
                                           static_cast<std::ptrdiff_t>(w) * channels * bytes, w, h,
                                           channels, type, threads, &sigma),
              NLMEANS_OK);
    return sigma;
}

double stillEstimate(const void* frame, int w, int h, int channels, int type, int bytes) {
    double sigma = -1.0;
    EXPECT_EQ(nlmeans_estimate_noise_ex(frame, static_cast<std::ptrdiff_t>(w) * channels * bytes, w,
                                        h, channels, type, 1, &sigma),
              NLMEANS_OK);
    return sigma;
}

TEST(FrameNoise, NeighboursTellAMovingTextureFromItsNoise) {
    struct Case {
        int channels, dx, dy, current, count;
        double noise;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 3, 10.0},  // still
        {1, 2, 1, 0, 3, 10.0},  // a pan, the first frame (one neighbour)
        {1, -3, 3, 1, 3, 8.0},  // the largest shift followed, a frame in the middle
        {2, 1, -2, 2, 3, 10.0}, // grey + alpha, the last frame
        {3, 1, 0, 1, 2, 8.0},   // colour
        {4, 0, 2, 0, 5, 12.0},  // colour + alpha, neighbours beyond the next one
    };
    const int w = 200, h = 168;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, shift " + std::to_string(c.dx) + "," +
                     std::to_string(c.dy) + ", frame " + std::to_string(c.current) + " of " +
                     std::to_string(c.count));
        const auto frames = movingTexture(c.count, w, h, c.channels, c.noise, c.dx, c.dy,
                                          static_cast<std::uint32_t>(7 + c.channels));
        const double still =
            stillEstimate(frames[c.current].data(), w, h, c.channels, NLMEANS_SAMPLE_UINT8, 1);
        // The fixture shows the fault: texture read as noise.
        EXPECT_GT(still, 1.3 * c.noise);
        const double moving = frameEstimate(pointers(frames), c.current, w, h, c.channels,
                                            NLMEANS_SAMPLE_UINT8, 1, 1);
        EXPECT_NEAR(moving, c.noise, 0.1 * c.noise);
        // The same on any thread count, and in the units of 16-bit and float frames.
        for (int threads : {2, 3, 7})
            EXPECT_EQ(frameEstimate(pointers(frames), c.current, w, h, c.channels,
                                    NLMEANS_SAMPLE_UINT8, 1, threads),
                      moving);
        const auto deep = widened(frames);
        const double moving16 =
            frameEstimate(pointers(deep), c.current, w, h, c.channels, NLMEANS_SAMPLE_UINT16, 2, 3);
        EXPECT_NEAR(moving16, 257.0 * moving, 1e-9 * moving16);
        std::vector<std::vector<float>> floats;
        for (const auto& f : frames) {
            floats.emplace_back();
            for (std::uint8_t v : f)
                floats.back().push_back(static_cast<float>(v / 255.0));
        }
        EXPECT_NEAR(frameEstimate(pointers(floats), c.current, w, h, c.channels,
                                  NLMEANS_SAMPLE_FLOAT32, 4, 2),
                    moving16 / 65535.0, 1e-9 * moving);
    }
}

TEST(FrameNoise, WhatNeighboursMayDoToTheSingleImageEstimate) {
    const int w = 120, h = 96;
    const auto pan = movingTexture(3, w, h, 1, 10.0, 2, 1, 21);
    // Another picture (a cut): strong texture that nothing in the frame before matches.
    std::vector<std::uint8_t> cut(static_cast<std::size_t>(w) * h);
    std::mt19937 rng(22);
    for (std::uint8_t& v : cut)
        v = static_cast<std::uint8_t>(1 + rng() % 254);
    const auto fixture = [](const std::vector<std::vector<std::uint8_t>>& f,
                            std::vector<int> order) {
        std::vector<const void*> p;
        for (int i : order)
            p.push_back(f[static_cast<std::size_t>(i)].data());
        return p;
    };
    const double still0 = stillEstimate(pan[0].data(), w, h, 1, NLMEANS_SAMPLE_UINT8, 1);
    const double still1 = stillEstimate(pan[1].data(), w, h, 1, NLMEANS_SAMPLE_UINT8, 1);
    const auto estimate = [&](const std::vector<const void*>& f, int current, int width,
                              int height) {
        return frameEstimate(f, current, width, height, 1, NLMEANS_SAMPLE_UINT8, 1, 2);
    };
    // One frame: the single-image estimate.
    EXPECT_EQ(estimate(fixture(pan, {0}), 0, w, h), still0);
    // A neighbour that matches nothing: its differences read more than one frame does, and
    // the single-image estimate stands.
    EXPECT_EQ(estimate({pan[0].data(), cut.data()}, 0, w, h), still0);
    // A repeated frame differs by nothing: the estimate stops at half the single-image one ...
    EXPECT_EQ(estimate(fixture(pan, {0, 0}), 0, w, h), 0.5 * still0);
    // ... unless the frame on its other side moves with noise of its own.
    EXPECT_NEAR(estimate(fixture(pan, {0, 1, 1}), 1, w, h), 10.0, 1.0);
    EXPECT_LT(estimate(fixture(pan, {0, 1, 1}), 1, w, h), 0.9 * still1);
    // Frames too small for a region of blocks with its shifts: the single-image estimate.
    const auto small = movingTexture(2, 37, 60, 1, 10.0, 1, 0, 23);
    EXPECT_EQ(estimate(fixture(small, {0, 1}), 0, 37, 60),
              stillEstimate(small[0].data(), 37, 60, 1, NLMEANS_SAMPLE_UINT8, 1));
    // Every block clipped: nothing to compare, the single-image estimate.
    const std::vector<std::uint8_t> white(static_cast<std::size_t>(w) * h, 255);
    EXPECT_EQ(estimate({white.data(), white.data()}, 0, w, h), 0.0);
}

TEST(FrameNoise, TheAutomaticSigmaOfAFrameIsThisEstimate) {
    const int w = 96, h = 80;
    const auto frames = movingTexture(3, w, h, 1, 10.0, 1, 1, 31);
    const auto p = pointers(frames);
    for (int current = 0; current < 3; ++current) {
        SCOPED_TRACE("frame " + std::to_string(current));
        std::vector<std::uint8_t> out(frames[0].size());
        nlmeans_result r = NLMEANS_RESULT_INIT;
        ASSERT_EQ(
            nlmeans_denoise_frame(p.data(), 3, current, w, out.data(), w, w, h, 1, nullptr, &r),
            NLMEANS_OK);
        EXPECT_EQ(r.report.estimate,
                  frameEstimate(p, current, w, h, 1, NLMEANS_SAMPLE_UINT8, 1, 1));
        EXPECT_LT(r.report.estimate,
                  stillEstimate(frames[current].data(), w, h, 1, NLMEANS_SAMPLE_UINT8, 1));
    }
}

TEST(FrameNoise, RefusedCalls) {
    const std::vector<std::uint8_t> frame(64 * 48, 100);
    const void* two[2] = {frame.data(), frame.data()};
    const void* missing[2] = {frame.data(), nullptr};
    double sigma = 0.0;
    struct Case {
        const char* what;
        const void* const* frames;
        int count, current;
        std::ptrdiff_t stride;
        int type, threads;
        double* sigma;
        nlmeans_status expected;
    };
    const Case cases[] = {
        {"no frames", nullptr, 2, 0, 64, 0, 1, &sigma, NLMEANS_ERROR_NULL_POINTER},
        {"count 0", two, 0, 0, 64, 0, 1, &sigma, NLMEANS_ERROR_FRAMES},
        {"too many", two, NLMEANS_MAX_FRAMES + 1, 0, 64, 0, 1, &sigma, NLMEANS_ERROR_FRAMES},
        {"current past the end", two, 2, 2, 64, 0, 1, &sigma, NLMEANS_ERROR_FRAMES},
        {"current negative", two, 2, -1, 64, 0, 1, &sigma, NLMEANS_ERROR_FRAMES},
        {"a frame missing", missing, 2, 0, 64, 0, 1, &sigma, NLMEANS_ERROR_FRAMES},
        {"short stride", two, 2, 0, 63, 0, 1, &sigma, NLMEANS_ERROR_STRIDE},
        {"sample type", two, 2, 0, 64, 3, 1, &sigma, NLMEANS_ERROR_SAMPLE_TYPE},
        {"threads", two, 2, 0, 64, 0, -1, &sigma, NLMEANS_ERROR_THREADS},
        {"no result", two, 2, 0, 64, 0, 1, nullptr, NLMEANS_ERROR_NULL_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nlmeans_estimate_noise_frame(c.frames, c.count, c.current, c.stride, 64, 48, 1,
                                               c.type, c.threads, c.sigma),
                  c.expected);
    }
    EXPECT_EQ(sigma, 0.0); // left as it was
}

} // namespace
