// temporal_test.cpp - nlmeans_denoise_frame against the plain temporal reference: random
// sequences of every channel count, window and position in the sequence, every thread count;
// one frame against the single-image call; the refused calls.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernels/test_hooks.h"
#include "nlmeans_image.h"
#include "reference_nlmeans.h"
#include "reference_temporal.h"

namespace {

using nlmeans_reference::Image;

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

TEST(Temporal, EqualsTheReference) {
    struct Case {
        int h, w, channels, count, tws, sws;
        double sigma;
        int strip; // forced strip width of the kernels, 0 their own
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
    };
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        const nlmeans::StripWidth strip(c.strip);
        const std::vector<Image> frames = movingFrames(seed++, c.count, c.h, c.w, c.channels);
        for (int current = 0; current < c.count; ++current)
            for (const bool nearest : {false, true}) {
                SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.w) + "x" +
                             std::to_string(c.channels) + ", " + std::to_string(c.count) +
                             " frames, current " + std::to_string(current) + ", windows " +
                             std::to_string(c.tws) + "/" + std::to_string(c.sws) + ", strip " +
                             std::to_string(c.strip) + (nearest ? ", nearest" : ", truncated"));
                nlmeans_settings s = NLMEANS_SETTINGS_INIT;
                s.options.sigma = c.sigma;
                s.options.template_size = c.tws;
                s.options.search_size = c.sws;
                s.options.threads = 1 + current % 3;
                s.rounding = nearest ? NLMEANS_ROUNDING_NEAREST : NLMEANS_ROUNDING_TRUNCATE;
                Image out;
                ASSERT_EQ(denoiseFrame(frames, current, out, s), NLMEANS_OK);
                EXPECT_EQ(out.bytes, nlmeans_reference::temporalResult(frames, current, c.tws,
                                                                       c.sws, c.sigma, nearest)
                                         .bytes);
            }
    }
}

TEST(Temporal, OneFrameIsTheSingleImageFilter) {
    for (const int channels : {1, 2, 3, 4}) {
        SCOPED_TRACE(channels);
        const std::vector<Image> frames = movingFrames(40 + channels, 1, 31, 37, channels);
        nlmeans_settings s = NLMEANS_SETTINGS_INIT; // automatic sigma and windows
        // Frames take the table for an automatic sigma; so does the single image here.
        s.choice = NLMEANS_CHOICE_FROM_ESTIMATE;
        Image out, single = frames[0];
        nlmeans_result r = NLMEANS_RESULT_INIT, rs = NLMEANS_RESULT_INIT;
        ASSERT_EQ(denoiseFrame(frames, 0, out, s, &r), NLMEANS_OK);
        const std::ptrdiff_t stride = 37 * channels;
        ASSERT_EQ(nlmeans_denoise_ex(frames[0].data(), stride, single.data(), stride, 37, 31,
                                     channels, &s, &rs),
                  NLMEANS_OK);
        EXPECT_EQ(out.bytes, single.bytes);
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
    };
    const Case cases[] = {
        {1, 3, NLMEANS_SIGMA_AUTO},
        {1, 1, NLMEANS_SIGMA_AUTO},
        {2, 2, NLMEANS_SIGMA_AUTO},
        {3, 3, NLMEANS_SIGMA_AUTO},
        {1, 3, 20.0},
        {1, 1, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.count) +
                     " frames, sigma " + std::to_string(c.sigma));
        const std::vector<Image> frames =
            movingFrames(60 + c.channels, c.count, 33, 35, c.channels);
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.options.sigma = c.sigma;
        Image out;
        nlmeans_result r = NLMEANS_RESULT_INIT;
        ASSERT_EQ(denoiseFrame(frames, c.count / 2, out, s, &r), NLMEANS_OK);
        const double level = c.sigma < 0.0 ? r.report.estimate : c.sigma;
        ASSERT_GT(level, 0.0);
        int t = 0, w = 0, single_t = 0, single_w = 0;
        double factor = 0.0, single = 0.0;
        ASSERT_EQ(nlmeans_temporal_choice(level, c.channels, 0, &t, &w, &factor), NLMEANS_OK);
        ASSERT_EQ(nlmeans_automatic_choice(level, c.channels, 0, &single_t, &single_w, &single),
                  NLMEANS_OK);
        if (c.channels <= 2) // grey frames (alpha aside) have a table of their own
            EXPECT_TRUE(t != single_t || w != single_w || factor != single);
        else
            EXPECT_TRUE(t == single_t && w == single_w && factor == single);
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
    nlmeans_settings deep = defaults, lumaChroma = defaults, badWindow = defaults,
                     failedSource = defaults;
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
        {"16-bit", pointers, 3, 1, out.data(), deep, NLMEANS_ERROR_SAMPLE_TYPE},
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
