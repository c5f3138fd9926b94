// luma_chroma_test.cpp - NLMEANS_COLOUR_LUMA_CHROMA: the conversions against their formulas for
// every colour, the bytes of the plain reference for every shape, the joint bytes wherever the
// mode is not asked for, refused settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "image/luma_chroma.h"
#include "image_test_support.h"
#include "kernels/test_hooks.h"
#include "nlmeans_image.h"
#include "reference_luma_chroma.h"

namespace {

using imagetest::StridedImage;
using nlmeans_reference::Image;

nlmeans_settings settingsFor(double sigma, int tws, int sws, int threads, int mode, double chroma,
                             int rounding = NLMEANS_ROUNDING_NEAREST) {
    nlmeans_settings s = NLMEANS_SETTINGS_INIT;
    s.rounding = rounding;
    s.options.sigma = sigma;
    s.options.template_size = tws;
    s.options.search_size = sws;
    s.options.threads = threads;
    s.colour_mode = mode;
    s.chroma_sigma = chroma;
    return s;
}

TEST(LumaChroma, ConversionsFollowTheFormulasForEveryColour) {
    // Every 24-bit colour as one row of pixels, and every (Y, Cb, Cr) triple the same way.
    const std::size_t n = std::size_t{1} << 24;
    std::vector<std::uint8_t> rgb(3 * n), ycc(3 * n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        rgb[3 * i] = static_cast<std::uint8_t>(i >> 16);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(i);
    }
    nlmeans::splitLumaChroma(rgb.data(), n, ycc.data(), y.data());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto expected =
            nlmeans_reference::toYCbCr(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        wrong += expected[0] != y[i] || expected[0] != ycc[3 * i] ||
                 expected[1] != ycc[3 * i + 1] || expected[2] != ycc[3 * i + 2];
    }
    EXPECT_EQ(wrong, 0u);
    // In place, as the bands convert their rows.
    std::vector<std::uint8_t> inPlace = rgb;
    nlmeans::splitLumaChroma(inPlace.data(), n, inPlace.data(), y.data());
    EXPECT_EQ(inPlace, ycc);

    for (bool centred : {false, true}) {
        SCOPED_TRACE(centred ? "centred" : "as is");
        // Luma from its own plane (the pixels' Y is not read), Cb and Cr from the pixels;
        // the output pixels 4 bytes apart, the fourth byte kept.
        std::vector<std::uint8_t> out(4 * n, 0x77);
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = rgb[3 * i];
            ycc[3 * i] = static_cast<std::uint8_t>(~rgb[3 * i]);
            ycc[3 * i + 1] = rgb[3 * i + 1];
            ycc[3 * i + 2] = rgb[3 * i + 2];
        }
        nlmeans::joinLumaChroma(y.data(), ycc.data(), n, centred, out.data(), 4);
        wrong = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto expected =
                nlmeans_reference::toRgb(y[i], ycc[3 * i + 1], ycc[3 * i + 2], centred);
            wrong += expected[0] != out[4 * i] || expected[1] != out[4 * i + 1] ||
                     expected[2] != out[4 * i + 2] || out[4 * i + 3] != 0x77;
        }
        EXPECT_EQ(wrong, 0u);
    }
    // Grey stays grey: Cb = Cr = 128, and back to the same level.
    for (int v = 0; v < 256; ++v) {
        const auto ycc = nlmeans_reference::toYCbCr(v, v, v);
        EXPECT_EQ(ycc[0], v);
        EXPECT_EQ(ycc[1], 128);
        EXPECT_EQ(ycc[2], 128);
        const auto grey = nlmeans_reference::toRgb(v, 128, 128, false);
        EXPECT_EQ(grey[0], v);
        EXPECT_EQ(grey[1], v);
        EXPECT_EQ(grey[2], v);
    }
}

struct Case {
    int width, height, channels, padding;
    int tws, sws;
    double sigma, chroma; // negative sigma: automatic; chroma 0: follow sigma
    int threads;
    bool inPlace;
    int rounding;
};

std::string describe(const Case& c) {
    std::ostringstream s;
    s << c.width << "x" << c.height << "x" << c.channels << " +" << c.padding << " " << c.tws << "/"
      << c.sws << " sigma " << c.sigma << " chroma " << c.chroma << " threads " << c.threads
      << (c.inPlace ? " in place" : "")
      << (c.rounding == NLMEANS_ROUNDING_TRUNCATE ? " truncated" : " rounded");
    return s.str();
}

TEST(LumaChroma, GivesTheBytesOfThePlainReference) {
    const Case cases[] = {
        {1, 1, 3, 0, 3, 5, 10, 0, 1, false, NLMEANS_ROUNDING_TRUNCATE},
        {1, 9, 4, 2, 3, 7, 12, 30, 2, false, NLMEANS_ROUNDING_NEAREST},
        {11, 1, 3, 1, 1, 3, 8, 0, 3, true, NLMEANS_ROUNDING_TRUNCATE},
        {17, 13, 3, 7, 3, 21, 15, 0, 4, false, NLMEANS_ROUNDING_NEAREST},
        {31, 29, 4, 2, 5, 13, 25, 40, 8, true, NLMEANS_ROUNDING_TRUNCATE},
        {37, 41, 3, 0, 7, 15, 40, 20, 5, false, NLMEANS_ROUNDING_NEAREST},
        {53, 47, 4, 3, 9, 21, -1, 0, 3, false, NLMEANS_ROUNDING_TRUNCATE},
        {64, 70, 3, 1, 5, 11, 6, 0, 16, false, NLMEANS_ROUNDING_NEAREST},
        {33, 12, 3, 11, 3, 25, 0, 0, 2, false, NLMEANS_ROUNDING_TRUNCATE},
        {40, 33, 4, 0, 3, 9, -1, 18, 2, true, NLMEANS_ROUNDING_NEAREST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        StridedImage src =
            imagetest::stridedImage(static_cast<std::uint32_t>(c.width * 71 + c.height), c.width,
                                    c.height, c.channels, c.padding);
        const Image plain = imagetest::packed(src);
        const nlmeans_settings s = settingsFor(c.sigma, c.tws, c.sws, c.threads,
                                               NLMEANS_COLOUR_LUMA_CHROMA, c.chroma, c.rounding);
        StridedImage dst = src;
        if (!c.inPlace)
            std::fill(dst.bytes.begin(), dst.bytes.end(), 0x5A);
        const StridedImage before = dst;
        nlmeans_result r = NLMEANS_RESULT_INIT;
        ASSERT_EQ(nlmeans_denoise_ex(src.data(), src.stride, c.inPlace ? src.data() : dst.data(),
                                     src.stride, c.width, c.height, c.channels, &s, &r),
                  NLMEANS_OK);
        StridedImage& out = c.inPlace ? src : dst;
        EXPECT_EQ(r.colour_mode, NLMEANS_COLOUR_LUMA_CHROMA);
        if (c.sigma >= 0)
            EXPECT_EQ(r.report.sigma, c.sigma);
        EXPECT_EQ(r.chroma_sigma, c.chroma > 0 ? c.chroma : r.report.sigma);
        const Image result = imagetest::packed(out);
        EXPECT_EQ(result.bytes,
                  imagetest::lumaChromaResult(plain, c.tws, c.sws, r.report.sigma, r.chroma_sigma,
                                              c.rounding == NLMEANS_ROUNDING_NEAREST)
                      .bytes);
        EXPECT_TRUE(imagetest::samePadding(out, before)); // padding between rows untouched
        if (c.sigma < 0) {
            // What an automatic call reports gives its bytes again as explicit settings.
            const Image original = imagetest::packed(c.inPlace ? before : src);
            nlmeans_settings again = s;
            again.options.sigma = r.report.sigma;
            again.chroma_sigma = r.chroma_sigma;
            std::vector<std::uint8_t> second(original.bytes.size());
            ASSERT_EQ(nlmeans_denoise_ex(original.data(), c.width * c.channels, second.data(),
                                         c.width * c.channels, c.width, c.height, c.channels,
                                         &again, nullptr),
                      NLMEANS_OK);
            EXPECT_EQ(second, result.bytes);
        }
    }
}

TEST(LumaChroma, EveryOtherWayGivesTheJointBytes) {
    // The automatic mode, the joint mode, and grey images in any mode filter as before.
    for (int channels = 1; channels <= 4; ++channels) {
        for (double sigma : {-1.0, 12.0}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, sigma " + std::to_string(sigma));
            const StridedImage src = imagetest::stridedImage(
                static_cast<std::uint32_t>(channels * 13), 29, 23, channels, 2);
            nlmeans_options o;
            nlmeans_options_init(&o);
            o.sigma = sigma;
            o.threads = 3;
            StridedImage first = src;
            ASSERT_EQ(nlmeans_denoise(src.data(), src.stride, first.data(), src.stride, 29, 23,
                                      channels, &o, nullptr),
                      NLMEANS_OK);
            std::vector<int> modes = {NLMEANS_COLOUR_AUTO, NLMEANS_COLOUR_JOINT};
            if (channels < 3)
                modes.push_back(NLMEANS_COLOUR_LUMA_CHROMA);
            for (int mode : modes) {
                nlmeans_settings s = NLMEANS_SETTINGS_INIT;
                s.options = o;
                s.rounding = NLMEANS_ROUNDING_TRUNCATE; // nlmeans_denoise's
                s.colour_mode = mode;
                // Ignored outside the luma/chroma mode; given, the automatic mode stays joint.
                s.chroma_sigma = 30.0;
                StridedImage second = src;
                nlmeans_result r = NLMEANS_RESULT_INIT;
                ASSERT_EQ(nlmeans_denoise_ex(src.data(), src.stride, second.data(), src.stride, 29,
                                             23, channels, &s, &r),
                          NLMEANS_OK);
                EXPECT_EQ(first.bytes, second.bytes) << "mode " << mode;
                EXPECT_EQ(r.colour_mode, NLMEANS_COLOUR_JOINT);
                EXPECT_EQ(r.chroma_sigma, 0.0);
            }
        }
    }
}

TEST(LumaChroma, RefusesUnknownModesAndBadChromaStrengths) {
    const StridedImage src = imagetest::stridedImage(5, 12, 10, 3, 0);
    struct Bad {
        int mode;
        double chroma;
    };
    const Bad cases[] = {{-1, 0.0},
                         {3, 0.0},
                         {NLMEANS_COLOUR_LUMA_CHROMA, -1.0},
                         {NLMEANS_COLOUR_LUMA_CHROMA, std::nan("")},
                         {NLMEANS_COLOUR_LUMA_CHROMA, std::numeric_limits<double>::infinity()},
                         {NLMEANS_COLOUR_AUTO, -0.5}};
    for (const Bad& b : cases) {
        SCOPED_TRACE(std::to_string(b.mode) + " " + std::to_string(b.chroma));
        const nlmeans_settings s = settingsFor(10.0, 3, 7, 1, b.mode, b.chroma);
        StridedImage dst = src;
        std::fill(dst.bytes.begin(), dst.bytes.end(), 0x33);
        const StridedImage untouched = dst;
        nlmeans_result r = NLMEANS_RESULT_INIT;
        EXPECT_EQ(
            nlmeans_denoise_ex(src.data(), src.stride, dst.data(), dst.stride, 12, 10, 3, &s, &r),
            NLMEANS_ERROR_COLOUR_MODE);
        EXPECT_EQ(dst.bytes, untouched.bytes);
        EXPECT_EQ(r.colour_mode, NLMEANS_COLOUR_AUTO);
    }
    EXPECT_STRNE(nlmeans_status_message(NLMEANS_ERROR_COLOUR_MODE), "unknown status code");
}

TEST(LumaChroma, OutOfMemoryIsReported) {
    const StridedImage src = imagetest::stridedImage(8, 40, 30, 4, 0);
    for (int after : {0, 1, 2, 3, 4}) {
        StridedImage dst = src;
        // Strengths no other test uses, so their tables are not cached yet.
        const nlmeans_settings s =
            settingsFor(23.25 + after, 3, 7, 1, NLMEANS_COLOUR_LUMA_CHROMA, 31.75 + after);
        nlmeans::failAllocationAfter(after);
        const nlmeans_status st = nlmeans_denoise_ex(src.data(), src.stride, dst.data(), dst.stride,
                                                     40, 30, 4, &s, nullptr);
        nlmeans::failAllocationAfter(-1);
        EXPECT_EQ(st, NLMEANS_ERROR_OUT_OF_MEMORY) << after;
    }
}

} // namespace
