// temporal_test.cpp - nlmeans_denoise_frame against the plain temporal reference: random
// sequences of every channel count, window and position in the sequence, every thread count,
// 8-bit and 16-bit; float frames as their 16-bit levels; one frame against the single-image
// call; the refused calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernels/test_hooks.h"
#include "nlmeans_image.h"
#include "reference_nlmeans.h"
#include "reference_temporal.h"

namespace {

using nlmeans_reference::Image;
using nlmeans_reference::Image16;

// Frames that move: each a shifted crop of one random picture plus its own noise, so that the
// best matches of a patch lie in other frames at other positions.
std::vector<Image> movingFrames(std::uint32_t seed, int count, int h, int w, int channels) {
    const Image big = nlmeans_reference::randomImage(seed, h + count, w + 2 * count, channels);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 12.0);
    std::vector<Image> frames;
    for (int f = 0; f < count; ++f) {
        Image img{h, w, channels,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(h) * w * channels)};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    const int v =
                        big.bytes[((static_cast<std::size_t>(y + f) * big.width) + x + 2 * f) *
                                      channels +
                                  c] +
                        static_cast<int>(noise(rng));
                    img.bytes[(static_cast<std::size_t>(y) * w + x) * channels + c] =
                        static_cast<std::uint8_t>(v < 0     ? 0
                                                  : v > 255 ? 255
                                                            : v);
                }
        frames.push_back(img);
    }
    return frames;
}

// Frames whose every 5 x 5 block of a 6 x 6 grid holds one value, the grid's lines random in
// each frame. A pixel in the middle of a block then averages that value alone with weights
// that differ (the patches reach the lines), so that its truncated mean is the value or one
// below it by the last bits of the weight sum: any change in the order of the weights' or the
// means' sums shows there.
std::vector<Image> latticeFrames(std::uint32_t seed, int count, int h, int w, int channels) {
    std::mt19937 rng(seed);
    std::vector<Image> frames;
    for (int f = 0; f < count; ++f) {
        Image img{h, w, channels,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(h) * w * channels)};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c)
                    img.bytes[(static_cast<std::size_t>(y) * w + x) * channels + c] =
                        static_cast<std::uint8_t>(y % 6 < 5 && x % 6 < 5 ? 130 + 20 * c
                                                                         : 90 + rng() % 80);
        frames.push_back(img);
    }
    return frames;
}

std::vector<Image> testFrames(bool lattice, std::uint32_t seed, int count, int h, int w,
                              int channels) {
    return lattice ? latticeFrames(seed, count, h, w, channels)
                   : movingFrames(seed, count, h, w, channels);
}

// 16-bit frames: those above widened to 16 bits, the moving ones with random low bits.
std::vector<Image16> testFrames16(bool lattice, std::uint32_t seed, int count, int h, int w,
                                  int channels) {
    std::mt19937 rng(seed + 1000);
    std::vector<Image16> frames;
    for (const Image& f : testFrames(lattice, seed, count, h, w, channels)) {
        Image16 wide{h, w, channels, std::vector<std::uint16_t>(f.bytes.size())};
        for (std::size_t i = 0; i < f.bytes.size(); ++i)
            wide.samples[i] = static_cast<std::uint16_t>(lattice ? f.bytes[i] * 257
                                                                 : f.bytes[i] * 256 + rng() % 256);
        frames.push_back(wide);
    }
    return frames;
}

// nlmeans_denoise_frame on frames of any sample type (T: the type's C sample), out shaped as
// the current frame.
template <class T>
nlmeans_status denoiseFrameOf(const std::vector<std::vector<T>>& frames, int current, int h, int w,
                              int channels, std::vector<T>& out, const nlmeans_settings& s,
                              nlmeans_result* r = nullptr) {
    std::vector<const void*> pointers;
    for (const std::vector<T>& f : frames)
        pointers.push_back(f.data());
    out = frames[current];
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(w) * channels * sizeof(T);
    return nlmeans_denoise_frame(pointers.data(), static_cast<int>(frames.size()), current, stride,
                                 out.data(), stride, w, h, channels, &s, r);
}

nlmeans_status denoiseFrame(const std::vector<Image>& frames, int current, Image& out,
                            const nlmeans_settings& s, nlmeans_result* r = nullptr) {
    std::vector<const void*> pointers;
    for (const Image& f : frames)
        pointers.push_back(f.data());
    const Image& c = frames[current];
    out = c;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(c.width) * c.channels;
    return nlmeans_denoise_frame(pointers.data(), static_cast<int>(frames.size()), current, stride,
                                 out.data(), stride, c.width, c.height, c.channels, &s, r);
}

// What a case of the reference tables below is, for the failure message.
template <class Case> std::string caseLabel(const Case& c, int current, bool nearest) {
    return std::to_string(c.h) + "x" + std::to_string(c.w) + "x" + std::to_string(c.channels) +
           ", " + std::to_string(c.count) + " frames, current " + std::to_string(current) +
           ", windows " + std::to_string(c.tws) + "/" + std::to_string(c.sws) + ", strip " +
           std::to_string(c.strip) + (nearest ? ", nearest" : ", truncated");
}

// A case's settings, its thread count changing with the current frame.
template <class Case>
nlmeans_settings caseSettings(const Case& c, int current, bool nearest, int sampleType) {
    nlmeans_settings s = NLMEANS_SETTINGS_INIT;
    s.sample_type = sampleType;
    s.options.sigma = c.sigma;
    s.options.template_size = c.tws;
    s.options.search_size = c.sws;
    s.options.threads = 1 + current % 3;
    s.rounding = nearest ? NLMEANS_ROUNDING_NEAREST : NLMEANS_ROUNDING_TRUNCATE;
    return s;
}

TEST(Temporal, EqualsTheReference) {
    struct Case {
        int h, w, channels, count, tws, sws;
        double sigma;
        int strip;            // forced strip width of the kernels, 0 their own
        bool lattice = false; // latticeFrames, else movingFrames
    };
    const Case cases[] = {
        {17, 23, 1, 3, 3, 7, 15.0, 0},
        {12, 9, 3, 5, 3, 5, 20.0, 0},
        {9, 14, 2, 2, 5, 9, 10.0, 0},
        {11, 7, 4, 3, 1, 3, 25.0, 0},
        {1, 1, 1, 3, 3, 5, 10.0, 0},
        {2, 3, 3, 4, 5, 7, 30.0, 0},
        {20, 6, 1, 5, 7, 11, 18.0, 0},
        {5, 40, 1, 1, 3, 9, 12.0, 0},
        {8, 8, 3, 3, 3, 3, 0.0, 0},
        {13, 10, 1, 2, 9, 9, 40.0, 0},
        // Strip edges inside the frame, the last strip a part of a block.
        {9, 75, 1, 3, 3, 7, 15.0, 32},
        {7, 70, 4, 3, 5, 9, 20.0, 32},
        // Means that the weights' order decides.
        {21, 26, 1, 3, 3, 3, 10.0, 0, true},
        {17, 22, 3, 5, 3, 5, 15.0, 0, true},
        {13, 70, 1, 3, 3, 5, 10.0, 32, true},
    };
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        const nlmeans::StripWidth strip(c.strip);
        const std::vector<Image> frames =
            testFrames(c.lattice, seed++, c.count, c.h, c.w, c.channels);
        for (int current = 0; current < c.count; ++current)
            for (const bool nearest : {false, true}) {
                SCOPED_TRACE(caseLabel(c, current, nearest));
                const nlmeans_settings s = caseSettings(c, current, nearest, NLMEANS_SAMPLE_UINT8);
                Image out;
                ASSERT_EQ(denoiseFrame(frames, current, out, s), NLMEANS_OK);
                EXPECT_EQ(out.bytes, nlmeans_reference::temporalResult(frames, current, c.tws,
                                                                       c.sws, c.sigma, nearest)
                                         .bytes);
            }
    }
}

TEST(Temporal, SixteenBitEqualsTheReference) {
    struct Case {
        int h, w, channels, count, tws, sws;
        double sigma;         // in 16-bit levels
        int strip;            // forced strip width of the kernels, 0 their own
        bool lattice = false; // latticeFrames widened, else movingFrames
    };
    const Case cases[] = {
        {15, 19, 1, 3, 3, 7, 15.0 * 257, 0},
        {11, 9, 3, 5, 3, 5, 20.0 * 257, 0},
        {9, 13, 2, 2, 5, 9, 10.0 * 257, 0},
        {10, 7, 4, 3, 1, 3, 25.0 * 257, 0},
        {1, 1, 1, 3, 3, 5, 2570.0, 0},
        {18, 6, 1, 5, 7, 11, 18.0 * 257, 0},
        {6, 6, 3, 3, 3, 3, 0.0, 0},
        {8, 10, 1, 2, 9, 9, 40.0 * 257, 0},
        // Strip edges inside the frame, the last strip a part of a block.
        {7, 40, 1, 3, 3, 7, 15.0 * 257, 16},
        {6, 37, 4, 2, 5, 7, 20.0 * 257, 16},
        // Means that the weights' order decides.
        {21, 26, 1, 3, 3, 3, 10.0 * 257, 0, true},
        {17, 22, 3, 5, 3, 5, 15.0 * 257, 0, true},
        {13, 70, 1, 3, 3, 5, 10.0 * 257, 16, true},
    };
    std::uint32_t seed = 300;
    for (const Case& c : cases) {
        const nlmeans::StripWidth strip(c.strip);
        const std::vector<Image16> frames =
            testFrames16(c.lattice, seed++, c.count, c.h, c.w, c.channels);
        std::vector<std::vector<std::uint16_t>> samples;
        for (const Image16& f : frames)
            samples.push_back(f.samples);
        for (int current = 0; current < c.count; ++current)
            for (const bool nearest : {false, true}) {
                SCOPED_TRACE(caseLabel(c, current, nearest));
                const nlmeans_settings s = caseSettings(c, current, nearest, NLMEANS_SAMPLE_UINT16);
                std::vector<std::uint16_t> out;
                ASSERT_EQ(denoiseFrameOf(samples, current, c.h, c.w, c.channels, out, s),
                          NLMEANS_OK);
                EXPECT_EQ(out, nlmeans_reference::temporalResult16(frames, current, c.tws, c.sws,
                                                                   c.sigma, nearest)
                                   .samples);
            }
    }
}

// Float frames are filtered as their 16-bit levels (round(v * 65535), clipped to [0, 1]) and
// come back as level / 65535; alpha is copied as it is, and so is the automatic choice's
// sigma in the floats' units.
TEST(Temporal, FloatFramesAreTheirLevelsFiltered) {
    const int h = 9, w = 11, channels = 4, count = 3, current = 1;
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> value(-0.1f, 1.1f);
    std::vector<std::vector<float>> floats(count);
    std::vector<std::vector<std::uint16_t>> levels(count);
    for (int f = 0; f < count; ++f)
        for (int i = 0; i < h * w * channels; ++i) {
            const float v = value(rng);
            floats[f].push_back(v);
            levels[f].push_back(v <= 0.0f   ? 0
                                : v >= 1.0f ? 65535
                                            : static_cast<std::uint16_t>(v * 65535.0 + 0.5));
        }
    for (const double sigma : {0.05, -1.0}) { // given, then automatic
        SCOPED_TRACE(sigma);
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.options.sigma = sigma;
        s.options.template_size = 3;
        s.options.search_size = 5;
        s.sample_type = NLMEANS_SAMPLE_FLOAT32;
        std::vector<float> out;
        ASSERT_EQ(denoiseFrameOf(floats, current, h, w, channels, out, s), NLMEANS_OK);
        nlmeans_settings deep = s;
        deep.sample_type = NLMEANS_SAMPLE_UINT16;
        if (sigma > 0.0)
            deep.options.sigma = sigma * 65535.0;
        std::vector<std::uint16_t> filtered;
        ASSERT_EQ(denoiseFrameOf(levels, current, h, w, channels, filtered, deep), NLMEANS_OK);
        for (int i = 0; i < h * w * channels; ++i) {
            if (i % channels == 3)
                EXPECT_EQ(out[i], floats[current][i]) << i; // alpha as it was
            else
                EXPECT_EQ(out[i], static_cast<float>(filtered[i] / 65535.0)) << i;
        }
    }
}

// One frame of samples T, made from an 8-bit moving frame by widen(byte, index), through
// nlmeans_denoise_frame and nlmeans_denoise_ex with automatic settings.
template <class T, class Widen> void expectOneFrameIsTheSingleImage(int sampleType, Widen widen) {
    for (const int channels : {1, 2, 3, 4}) {
        SCOPED_TRACE(channels);
        const int h = 31, w = 37;
        const Image f = movingFrames(40 + channels, 1, h, w, channels)[0];
        std::vector<std::vector<T>> frames(1);
        for (std::size_t i = 0; i < f.bytes.size(); ++i)
            frames[0].push_back(widen(f.bytes[i], i));
        nlmeans_settings s = NLMEANS_SETTINGS_INIT; // automatic sigma and windows
        s.sample_type = sampleType;
        // Frames take the table for an automatic sigma; so does the single image here.
        s.choice = NLMEANS_CHOICE_FROM_ESTIMATE;
        std::vector<T> out, single = frames[0];
        nlmeans_result r = NLMEANS_RESULT_INIT, rs = NLMEANS_RESULT_INIT;
        ASSERT_EQ(denoiseFrameOf(frames, 0, h, w, channels, out, s, &r), NLMEANS_OK);
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(w) * channels * sizeof(T);
        ASSERT_EQ(nlmeans_denoise_ex(frames[0].data(), stride, single.data(), stride, w, h,
                                     channels, &s, &rs),
                  NLMEANS_OK);
        EXPECT_EQ(out, single);
        EXPECT_GT(r.report.sigma, 0.0);
        EXPECT_EQ(r.report.sigma, rs.report.sigma);
        EXPECT_EQ(r.report.template_size, rs.report.template_size);
        EXPECT_EQ(r.report.search_size, rs.report.search_size);
    }
}

TEST(Temporal, SeveralFramesTakeTheTemporalChoice) {
    // With neighbours, an automatic sigma and windows left at 0 come from
    // nlmeans_temporal_choice; one frame keeps the single-image table.
    struct Case {
        int channels, count;
        double sigma; // NLMEANS_SIGMA_AUTO: estimated from the current frame
        int jpegQuality;
    };
    const Case cases[] = {
        {1, 3, NLMEANS_SIGMA_AUTO, 0},
        {1, 1, NLMEANS_SIGMA_AUTO, 0},
        {2, 2, NLMEANS_SIGMA_AUTO, 0},
        {3, 3, NLMEANS_SIGMA_AUTO, 0},
        {4, 2, NLMEANS_SIGMA_AUTO, 0},
        {1, 3, 20.0, 0},
        {1, 1, 20.0, 0},
        {1, 3, NLMEANS_SIGMA_AUTO, 85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.count) +
                     " frames, sigma " + std::to_string(c.sigma) + ", JPEG quality " +
                     std::to_string(c.jpegQuality));
        const std::vector<Image> frames =
            movingFrames(60 + c.channels, c.count, 33, 35, c.channels);
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.options.sigma = c.sigma;
        s.options.jpeg_quality = c.jpegQuality;
        Image out;
        nlmeans_result r = NLMEANS_RESULT_INIT;
        ASSERT_EQ(denoiseFrame(frames, c.count / 2, out, s, &r), NLMEANS_OK);
        const double level = c.sigma < 0.0 ? r.report.estimate : c.sigma;
        ASSERT_GT(level, 0.0);
        int t = 0, w = 0, single_t = 0, single_w = 0;
        double factor = 0.0, single = 0.0;
        ASSERT_EQ(nlmeans_temporal_choice(level, c.channels, c.jpegQuality, &t, &w, &factor),
                  NLMEANS_OK);
        ASSERT_EQ(nlmeans_automatic_choice(level, c.channels, c.jpegQuality, &single_t, &single_w,
                                           &single),
                  NLMEANS_OK);
        // The cases tell the two tables apart; JPEG sources keep the single-image one.
        EXPECT_EQ(t != single_t || w != single_w || factor != single, c.jpegQuality == 0);
        if (c.count == 1) {
            t = single_t;
            w = single_w;
            factor = single;
        }
        EXPECT_EQ(r.report.template_size, t);
        EXPECT_EQ(r.report.search_size, w);
        EXPECT_EQ(r.report.sigma, c.sigma < 0.0 ? factor * r.report.estimate : c.sigma);
        // The reported settings given back give the same bytes.
        s.options.sigma = r.report.sigma;
        s.options.template_size = r.report.template_size;
        s.options.search_size = r.report.search_size;
        Image again;
        ASSERT_EQ(denoiseFrame(frames, c.count / 2, again, s), NLMEANS_OK);
        EXPECT_EQ(again.bytes, out.bytes);
    }
}

TEST(Temporal, OneFrameIsTheSingleImageFilter) {
    {
        SCOPED_TRACE("8-bit");
        expectOneFrameIsTheSingleImage<std::uint8_t>(NLMEANS_SAMPLE_UINT8,
                                                     [](std::uint8_t v, std::size_t) { return v; });
    }
    {
        SCOPED_TRACE("16-bit");
        expectOneFrameIsTheSingleImage<std::uint16_t>(
            NLMEANS_SAMPLE_UINT16, [](std::uint8_t v, std::size_t i) {
                return static_cast<std::uint16_t>(v * 256 + (i * 37) % 256);
            });
    }
    {
        SCOPED_TRACE("float, some samples outside [0, 1]");
        expectOneFrameIsTheSingleImage<float>(
            NLMEANS_SAMPLE_FLOAT32, [](std::uint8_t v, std::size_t i) {
                return i % 53 == 0 ? -0.25f : i % 59 == 0 ? 1.5f : static_cast<float>(v / 255.0);
            });
    }
}

// Below half an 8-bit level a 16-bit or float image alone takes larger windows than the table
// gives; a frame alone still takes the table's (nlmeans_automatic_choice at the estimate in
// 8-bit levels, nlmeans_default_windows at a given sigma), as the command does for a stream.
TEST(Temporal, OneFrameBelowHalfALevelTakesTheTable) {
    struct Case {
        int sampleType;
        double sigma; // in 8-bit levels; NLMEANS_SIGMA_AUTO: estimated
    };
    const Case cases[] = {{NLMEANS_SAMPLE_UINT16, NLMEANS_SIGMA_AUTO},
                          {NLMEANS_SAMPLE_UINT16, 0.3},
                          {NLMEANS_SAMPLE_FLOAT32, NLMEANS_SIGMA_AUTO},
                          {NLMEANS_SAMPLE_FLOAT32, 0.3}};
    const int h = 30, w = 41;
    // A smooth frame with noise of a third of an 8-bit level, in 16-bit levels.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 77.0);
    std::vector<double> levels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            levels.push_back(std::clamp(20000 + 300.0 * x + 2000 * std::sin(y / 3.0) + noise(rng),
                                        0.0, 65535.0));
    for (const Case& c : cases) {
        const bool floats = c.sampleType == NLMEANS_SAMPLE_FLOAT32;
        SCOPED_TRACE(std::string(floats ? "float" : "16-bit") + ", sigma " +
                     std::to_string(c.sigma));
        const double units = floats ? 1.0 / 255 : 257.0; // an 8-bit level in the frame's units
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.sample_type = c.sampleType;
        s.choice = NLMEANS_CHOICE_FROM_ESTIMATE;
        s.options.sigma = c.sigma < 0.0 ? c.sigma : c.sigma * units;
        nlmeans_result r = NLMEANS_RESULT_INIT, image = NLMEANS_RESULT_INIT;
        if (floats) {
            std::vector<std::vector<float>> frames(1);
            for (double v : levels)
                frames[0].push_back(static_cast<float>(std::round(v) / 65535.0));
            std::vector<float> out;
            ASSERT_EQ(denoiseFrameOf(frames, 0, h, w, 1, out, s, &r), NLMEANS_OK);
            ASSERT_EQ(
                nlmeans_denoise_ex(frames[0].data(), w * 4, out.data(), w * 4, w, h, 1, &s, &image),
                NLMEANS_OK);
        } else {
            std::vector<std::vector<std::uint16_t>> frames(1);
            for (double v : levels)
                frames[0].push_back(static_cast<std::uint16_t>(std::round(v)));
            std::vector<std::uint16_t> out;
            ASSERT_EQ(denoiseFrameOf(frames, 0, h, w, 1, out, s, &r), NLMEANS_OK);
            ASSERT_EQ(
                nlmeans_denoise_ex(frames[0].data(), w * 2, out.data(), w * 2, w, h, 1, &s, &image),
                NLMEANS_OK);
        }
        const double level = c.sigma < 0.0 ? r.report.estimate / units : c.sigma;
        ASSERT_LT(level, 0.5);
        int t = 0, sw = 0;
        double factor = 0.0;
        if (c.sigma < 0.0)
            ASSERT_EQ(nlmeans_automatic_choice(level, 1, 0, &t, &sw, &factor), NLMEANS_OK);
        else
            ASSERT_EQ(nlmeans_default_windows(level, 1, &t, &sw), NLMEANS_OK);
        EXPECT_EQ(r.report.template_size, t);
        EXPECT_EQ(r.report.search_size, sw);
        // The case is one where the image alone takes other windows.
        EXPECT_NE(image.report.template_size * 1000 + image.report.search_size, t * 1000 + sw);
    }
}

// The rows a progress callback heard were final, as dst held them then; it may ask to stop
// once some are.
template <class T> struct RowLog {
    const std::vector<T>* dst = nullptr;
    std::size_t rowSamples = 0;
    bool cancelOnFinal = false;
    std::vector<int> rows;
    std::vector<std::vector<T>> finalRows;
    static int record(void* user, int done, int total) {
        auto* log = static_cast<RowLog*>(user);
        EXPECT_LE(done, total);
        EXPECT_TRUE(log->rows.empty() || done >= log->rows.back());
        log->rows.push_back(done);
        for (auto y = log->finalRows.size(); y < static_cast<std::size_t>(done); ++y) {
            const auto row = log->dst->begin() + static_cast<std::ptrdiff_t>(y * log->rowSamples);
            log->finalRows.emplace_back(row, row + static_cast<std::ptrdiff_t>(log->rowSamples));
        }
        return log->cancelOnFinal && done > 0;
    }
};

// A run with a progress callback: the full result, each row final when reported (alpha and
// float conversion included); a run told to stop returns NLMEANS_ERROR_CANCELLED soon, its
// reported rows final, most of the rest never written.
template <class T>
void expectProgressAndCancel(const std::vector<std::vector<T>>& frames, int h, int w, int channels,
                             int sampleType, double sigma) {
    nlmeans_settings s = NLMEANS_SETTINGS_INIT;
    s.sample_type = sampleType;
    s.options.sigma = sigma;
    // Windows large enough that the job outlasts its first bands by far: the stop must come
    // while bands are left.
    s.options.template_size = 7;
    s.options.search_size = 21;
    s.options.threads = 2;
    std::vector<T> expected;
    ASSERT_EQ(denoiseFrameOf(frames, 1, h, w, channels, expected, s), NLMEANS_OK);
    const std::size_t row = static_cast<std::size_t>(w) * channels;
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "whole");
        std::vector<T> out;
        RowLog<T> log;
        log.dst = &out;
        log.rowSamples = row;
        log.cancelOnFinal = cancel;
        nlmeans_settings p = s;
        p.options.progress = RowLog<T>::record;
        p.options.progress_user = &log;
        ASSERT_EQ(denoiseFrameOf(frames, 1, h, w, channels, out, p),
                  cancel ? NLMEANS_ERROR_CANCELLED : NLMEANS_OK);
        ASSERT_FALSE(log.rows.empty());
        EXPECT_EQ(log.rows.front(), 0);
        ASSERT_GT(log.finalRows.size(), 0u);
        for (std::size_t y = 0; y < log.finalRows.size(); ++y)
            ASSERT_TRUE(std::equal(log.finalRows[y].begin(), log.finalRows[y].end(),
                                   expected.begin() + static_cast<std::ptrdiff_t>(y * row)))
                << "row " << y;
        if (!cancel) {
            EXPECT_EQ(log.rows.back(), h);
            EXPECT_TRUE(out == expected);
            continue;
        }
        int untouched = 0;
        for (int y = 0; y < h; ++y) {
            const auto at = static_cast<std::ptrdiff_t>(y * row);
            untouched +=
                std::equal(out.begin() + at, out.begin() + at + static_cast<std::ptrdiff_t>(row),
                           frames[1].begin() + at);
        }
        EXPECT_GE(untouched, h / 4);
    }
}

TEST(Temporal, ProgressReportsFinalRowsAndCancels) {
    const int h = 960, w = 96;
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const Image& f : movingFrames(41, 3, h, w, 4))
        bytes.push_back(f.bytes);
    {
        SCOPED_TRACE("8-bit RGBA, sigma given");
        expectProgressAndCancel(bytes, h, w, 4, NLMEANS_SAMPLE_UINT8, 12.0);
    }
    {
        SCOPED_TRACE("8-bit RGBA, automatic sigma");
        expectProgressAndCancel(bytes, h, w, 4, NLMEANS_SAMPLE_UINT8, NLMEANS_SIGMA_AUTO);
    }
    std::vector<std::vector<std::uint16_t>> deep;
    for (const Image16& f : testFrames16(false, 42, 3, h, w, 2))
        deep.push_back(f.samples);
    {
        SCOPED_TRACE("16-bit grey+alpha");
        expectProgressAndCancel(deep, h, w, 2, NLMEANS_SAMPLE_UINT16, 3000.0);
    }
    std::vector<std::vector<float>> floats;
    for (const std::vector<std::uint8_t>& f : bytes) {
        floats.emplace_back();
        for (std::uint8_t v : f)
            floats.back().push_back(static_cast<float>(v) / 255.0f);
    }
    {
        SCOPED_TRACE("float RGBA");
        expectProgressAndCancel(floats, h, w, 4, NLMEANS_SAMPLE_FLOAT32, 0.05);
    }
}

TEST(Temporal, RefusedCalls) {
    const std::vector<Image> frames = movingFrames(7, 3, 6, 5, 3);
    std::vector<const void*> pointers{frames[0].data(), frames[1].data(), frames[2].data()};
    Image out = frames[0];
    const nlmeans_settings defaults = NLMEANS_SETTINGS_INIT;
    struct Case {
        const char* what;
        std::vector<const void*> frames;
        int count, current;
        void* dst;
        nlmeans_settings settings;
        nlmeans_status status;
    };
    nlmeans_settings unknownType = defaults, deep = defaults, lumaChroma = defaults,
                     badWindow = defaults, failedSource = defaults;
    unknownType.sample_type = 7;
    deep.sample_type = NLMEANS_SAMPLE_UINT16;
    // A source still being filled whose filling failed: nothing is read of it, or written.
    failedSource.options.source_rows = [](void*) { return -1; };
    lumaChroma.colour_mode = NLMEANS_COLOUR_LUMA_CHROMA;
    badWindow.options.template_size = 4;
    const Case cases[] = {
        {"no frames", {}, 3, 0, out.data(), defaults, NLMEANS_ERROR_NULL_POINTER},
        {"count 0", pointers, 0, 0, out.data(), defaults, NLMEANS_ERROR_FRAMES},
        {"count beyond the limit", pointers, NLMEANS_MAX_FRAMES + 1, 0, out.data(), defaults,
         NLMEANS_ERROR_FRAMES},
        {"current before", pointers, 3, -1, out.data(), defaults, NLMEANS_ERROR_FRAMES},
        {"current after", pointers, 3, 3, out.data(), defaults, NLMEANS_ERROR_FRAMES},
        {"a NULL frame",
         {pointers[0], nullptr, pointers[2]},
         3,
         0,
         out.data(),
         defaults,
         NLMEANS_ERROR_FRAMES},
        {"dst NULL", pointers, 3, 1, nullptr, defaults, NLMEANS_ERROR_NULL_POINTER},
        {"dst is a frame", pointers, 3, 1, const_cast<void*>(pointers[2]), defaults,
         NLMEANS_ERROR_OVERLAP},
        {"an unknown sample type", pointers, 3, 1, out.data(), unknownType,
         NLMEANS_ERROR_SAMPLE_TYPE},
        {"16-bit rows longer than the stride", pointers, 3, 1, out.data(), deep,
         NLMEANS_ERROR_STRIDE},
        {"luma/chroma", pointers, 3, 1, out.data(), lumaChroma, NLMEANS_ERROR_COLOUR_MODE},
        {"even template", pointers, 3, 1, out.data(), badWindow, NLMEANS_ERROR_TEMPLATE_SIZE},
        {"a failed source", pointers, 3, 1, out.data(), failedSource, NLMEANS_ERROR_CANCELLED},
    };
    const std::vector<std::uint8_t> before = out.bytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nlmeans_denoise_frame(c.frames.empty() ? nullptr : c.frames.data(), c.count,
                                        c.current, 15, c.dst, 15, 5, 6, 3, &c.settings, nullptr),
                  c.status);
        EXPECT_EQ(out.bytes, before);
    }
    EXPECT_EQ(
        nlmeans_denoise_frame(pointers.data(), 3, 1, 15, out.data(), 15, 5, 6, 3, nullptr, nullptr),
        NLMEANS_OK);
}

} // namespace
