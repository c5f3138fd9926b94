// sample_types_test.cpp - nlmeans_denoise_ex and nlmeans_estimate_noise_ex on 16-bit and float
// images: the 16-bit reference's samples for every channel count, stride and thread count; the
// automatic choices in the image's units; an 8-bit image promoted to 16 bits; float's mapping
// onto the 16-bit path; refused buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "image_test_support.h"
#include "nlmeans_image.h"
#include "stacked_crops.h"

namespace {

using nlmeans_reference::Image16;

// A 16-bit picture using the whole range: a ramp, a flat block and Gaussian noise; alpha
// samples (channel 1 of 2, 3 of 4) hold a pattern of their own.
Image16 picture16(int width, int height, int channels, double noise, std::uint32_t seed) {
    Image16 img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, noise);
    const int c = channels >= 3 ? 3 : 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                double v = 3000.0 + 60000.0 * x / width - 900.0 * y + 4000.0 * ch;
                if (x < width / 3 && y > height / 2)
                    v = 20000.0;
                v += n(rng);
                if (ch >= c)
                    v = (x * 977 + y * 131) % 65536;
                img.samples.push_back(static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0)));
            }
    return img;
}

// The picture in rows `padding` samples longer than its pixels (the padding holds a pattern).
struct Strided16 {
    std::vector<std::uint16_t> samples;
    std::ptrdiff_t strideBytes;
    int rowSamples;
};

Strided16 strided(const Image16& img, int padding) {
    Strided16 s;
    s.rowSamples = img.width * img.channels;
    const int stride = s.rowSamples + padding;
    s.strideBytes = static_cast<std::ptrdiff_t>(stride) * 2;
    s.samples.assign(static_cast<std::size_t>(stride) * img.height, 0x1234);
    for (int y = 0; y < img.height; ++y)
        std::copy_n(img.samples.begin() + static_cast<std::ptrdiff_t>(y) * s.rowSamples,
                    s.rowSamples, s.samples.begin() + static_cast<std::ptrdiff_t>(y) * stride);
    return s;
}

std::vector<std::uint16_t> packed(const Strided16& s, int height) {
    std::vector<std::uint16_t> out;
    const std::ptrdiff_t stride = s.strideBytes / 2;
    for (int y = 0; y < height; ++y)
        out.insert(out.end(), s.samples.begin() + y * stride,
                   s.samples.begin() + y * stride + s.rowSamples);
    return out;
}

nlmeans_settings settingsFor(int type, double sigma, int tws, int sws, int threads) {
    nlmeans_settings s = NLMEANS_SETTINGS_INIT;
    s.sample_type = type;
    s.options.sigma = sigma;
    s.options.template_size = tws;
    s.options.search_size = sws;
    s.options.threads = threads;
    return s;
}

TEST(SampleTypes, Uint16GivesTheReferenceSamples) {
    struct Case {
        int width, height, channels, padding, tws, sws;
        double sigma;
        int threads;
        bool inPlace, truncate;
    };
    const Case cases[] = {
        {1, 1, 3, 0, 3, 5, 2000.0, 1, false, false},
        {17, 13, 3, 3, 3, 9, 1500.0, 3, false, false},
        {23, 19, 1, 0, 5, 11, 3000.0, 4, true, false},
        {31, 12, 4, 1, 3, 7, 2500.0, 2, false, true},
        {26, 21, 2, 5, 5, 9, 800.0, 3, true, false},
        {40, 9, 1, 2, 7, 21, 4000.0, 8, false, false},
        {12, 30, 3, 0, 1, 3, 0.0, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.channels << " "
                                          << c.tws << "/" << c.sws << " sigma " << c.sigma);
        const Image16 img = picture16(c.width, c.height, c.channels, 1800.0, c.width * 7u);
        Strided16 src = strided(img, c.padding);
        Strided16 dst = src;
        std::fill(dst.samples.begin(), dst.samples.end(), 0x7777);
        const Strided16 before = c.inPlace ? src : dst;
        nlmeans_settings s = settingsFor(NLMEANS_SAMPLE_UINT16, c.sigma, c.tws, c.sws, c.threads);
        s.rounding = c.truncate ? NLMEANS_ROUNDING_TRUNCATE : NLMEANS_ROUNDING_NEAREST;
        nlmeans_result r = NLMEANS_RESULT_INIT;
        Strided16& out = c.inPlace ? src : dst;
        ASSERT_EQ(nlmeans_denoise_ex(src.samples.data(), src.strideBytes, out.samples.data(),
                                     out.strideBytes, c.width, c.height, c.channels, &s, &r),
                  NLMEANS_OK);
        EXPECT_EQ(r.report.sigma, c.sigma);
        EXPECT_EQ(packed(out, c.height),
                  imagetest::referenceResult16(img, c.tws, c.sws, c.sigma, !c.truncate).samples);
        const std::ptrdiff_t stride = out.strideBytes / 2;
        for (int y = 0; y < c.height; ++y)
            for (std::ptrdiff_t i = out.rowSamples; i < stride; ++i)
                ASSERT_EQ(out.samples[y * stride + i], before.samples[y * stride + i]);
    }
}

// An 8-bit image times 257 is the same picture: its estimate is 257 times the 8-bit one, the
// table's windows are the same (but for noise below half a level), and with sigma times 257 every
// output sample divided by 257 (rounded) is the 8-bit nearest result or one level from it.
TEST(SampleTypes, AnEightBitImagePromotedGivesTheEightBitResultWithinALevel) {
    for (int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        const int w = 64, h = 48;
        const imagetest::StridedImage img8 =
            imagetest::stridedImage(99u + channels, w, h, channels, 0);
        std::vector<std::uint16_t> img16(img8.bytes.size());
        for (std::size_t i = 0; i < img16.size(); ++i)
            img16[i] = static_cast<std::uint16_t>(img8.bytes[i] * 257);

        double e8 = 0.0, e16 = 0.0;
        ASSERT_EQ(nlmeans_estimate_noise(img8.data(), img8.stride, w, h, channels, 2, &e8),
                  NLMEANS_OK);
        ASSERT_EQ(nlmeans_estimate_noise_ex(img16.data(), img8.stride * 2, w, h, channels,
                                            NLMEANS_SAMPLE_UINT16, 2, &e16),
                  NLMEANS_OK);
        EXPECT_NEAR(e16, 257.0 * e8, 1e-9 * e16);

        nlmeans_settings s8 = NLMEANS_SETTINGS_INIT, s16 = NLMEANS_SETTINGS_INIT;
        s16.sample_type = NLMEANS_SAMPLE_UINT16;
        // The table's choice reads the estimate in 8-bit levels (the measured one moves the
        // crops' samples by one level of their own, so it is not 257 times the 8-bit one).
        s8.choice = NLMEANS_CHOICE_FROM_ESTIMATE;
        s16.choice = NLMEANS_CHOICE_FROM_ESTIMATE;
        nlmeans_result r8 = NLMEANS_RESULT_INIT, r16 = NLMEANS_RESULT_INIT;
        std::vector<unsigned char> out8(img8.bytes.size());
        std::vector<std::uint16_t> out16(img16.size());
        ASSERT_EQ(nlmeans_denoise_ex(img8.data(), img8.stride, out8.data(), img8.stride, w, h,
                                     channels, &s8, &r8),
                  NLMEANS_OK);
        ASSERT_EQ(nlmeans_denoise_ex(img16.data(), img8.stride * 2, out16.data(), img8.stride * 2,
                                     w, h, channels, &s16, &r16),
                  NLMEANS_OK);
        // The same windows, but where the noise is below half an 8-bit level: there 16-bit
        // samples may hold detail below one level, and take 7/13.
        EXPECT_EQ(r16.report.template_size, e8 < 0.5 ? 7 : r8.report.template_size) << e8;
        EXPECT_EQ(r16.report.search_size, e8 < 0.5 ? 13 : r8.report.search_size) << e8;
        EXPECT_NEAR(r16.report.sigma, 257.0 * r8.report.sigma, 1e-9 * r16.report.sigma);
        EXPECT_EQ(r16.report.estimate, e16);

        // A given sigma: the same windows and the same picture within one level.
        for (double sigma : {4.0, 12.0, 30.0}) {
            s8.options.sigma = sigma;
            s16.options.sigma = sigma * 257.0;
            ASSERT_EQ(nlmeans_denoise_ex(img8.data(), img8.stride, out8.data(), img8.stride, w, h,
                                         channels, &s8, &r8),
                      NLMEANS_OK);
            ASSERT_EQ(nlmeans_denoise_ex(img16.data(), img8.stride * 2, out16.data(),
                                         img8.stride * 2, w, h, channels, &s16, &r16),
                      NLMEANS_OK);
            EXPECT_EQ(r16.report.search_size, r8.report.search_size);
            for (std::size_t i = 0; i < out8.size(); ++i)
                ASSERT_LE(std::abs(std::lround(out16[i] / 257.0) - out8[i]), 1)
                    << "sigma " << sigma << " sample " << i;
        }
    }
}

// Float images are the 16-bit levels round(v * 65535), clipped to [0, 1]; the output is the
// 16-bit result divided by 65535; alpha is copied bit for bit; sigma and the estimate are in
// the floats' units.
TEST(SampleTypes, Float32MapsOntoTheSixteenBitPath) {
    for (int channels : {1, 2, 3, 4}) {
        SCOPED_TRACE(channels);
        const int w = 29, h = 23;
        const Image16 img = picture16(w, h, channels, 2500.0, 5u + channels);
        const int c = channels >= 3 ? 3 : 1;
        std::vector<float> src(img.samples.size());
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = i % channels < static_cast<std::size_t>(c)
                         ? static_cast<float>(img.samples[i] / 65535.0)
                         : 2.5f + static_cast<float>(i); // alpha out of range, copied as is
        // Out-of-range and NaN colour samples are clipped like their nearest level.
        Image16 levels = img;
        const float odd[] = {-0.25f, 1.75f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f};
        const std::uint16_t oddLevels[] = {0, 65535, 0, 65535, 0};
        for (int k = 0; k < 5; ++k) {
            const std::size_t i = static_cast<std::size_t>(k * 37 + 11) * channels;
            src[i] = odd[k];
            levels.samples[i] = oddLevels[k];
        }
        const std::ptrdiff_t strideF = static_cast<std::ptrdiff_t>(w) * channels * 4;
        const std::ptrdiff_t stride16 = static_cast<std::ptrdiff_t>(w) * channels * 2;
        nlmeans_settings s16 = settingsFor(NLMEANS_SAMPLE_UINT16, -1.0, 0, 0, 3);
        nlmeans_settings sf = settingsFor(NLMEANS_SAMPLE_FLOAT32, -1.0, 0, 0, 3);
        std::vector<std::uint16_t> out16(levels.samples.size());
        std::vector<float> outF(src.size(), -7.0f);
        nlmeans_result r16 = NLMEANS_RESULT_INIT, rf = NLMEANS_RESULT_INIT;
        ASSERT_EQ(nlmeans_denoise_ex(levels.samples.data(), stride16, out16.data(), stride16, w, h,
                                     channels, &s16, &r16),
                  NLMEANS_OK);
        ASSERT_EQ(
            nlmeans_denoise_ex(src.data(), strideF, outF.data(), strideF, w, h, channels, &sf, &rf),
            NLMEANS_OK);
        EXPECT_NEAR(rf.report.estimate, r16.report.estimate / 65535.0, 1e-12);
        EXPECT_NEAR(rf.report.sigma, r16.report.sigma / 65535.0, 1e-12);
        double estimate = -1.0;
        ASSERT_EQ(nlmeans_estimate_noise_ex(src.data(), strideF, w, h, channels,
                                            NLMEANS_SAMPLE_FLOAT32, 1, &estimate),
                  NLMEANS_OK);
        EXPECT_EQ(estimate, rf.report.estimate);
        for (std::size_t i = 0; i < outF.size(); ++i) {
            if (i % channels < static_cast<std::size_t>(c))
                ASSERT_EQ(outF[i], static_cast<float>(out16[i] / 65535.0)) << "sample " << i;
            else
                ASSERT_EQ(std::memcmp(&outF[i], &src[i], sizeof(float)), 0) << "alpha " << i;
        }

        // With the reported choices given, the same samples again, also in place.
        sf.options.sigma = rf.report.sigma;
        sf.options.template_size = rf.report.template_size;
        sf.options.search_size = rf.report.search_size;
        std::vector<float> again = src;
        ASSERT_EQ(nlmeans_denoise_ex(again.data(), strideF, again.data(), strideF, w, h, channels,
                                     &sf, nullptr),
                  NLMEANS_OK);
        for (std::size_t i = 0; i < outF.size(); ++i)
            ASSERT_EQ(std::memcmp(&outF[i], &again[i], sizeof(float)), 0) << "sample " << i;
    }
}

// A sigma given below half an 8-bit level leaves 16-bit and float images the windows 7/13
// (their detail may lie below one level); 8-bit images and stronger noise keep the table's.
TEST(SampleTypes, WeakNoiseInFineSamplesTakesLargerPatches) {
    struct Case {
        int type, channels;
        double sigma8; // in 8-bit levels
        int tws, sws;
    };
    const Case cases[] = {
        {NLMEANS_SAMPLE_UINT16, 1, 0.3, 7, 13},  {NLMEANS_SAMPLE_UINT16, 3, 0.45, 7, 13},
        {NLMEANS_SAMPLE_FLOAT32, 3, 0.3, 7, 13}, {NLMEANS_SAMPLE_UINT16, 1, 0.6, 3, 13},
        {NLMEANS_SAMPLE_FLOAT32, 3, 0.6, 3, 9},  {NLMEANS_SAMPLE_UINT8, 1, 0.3, 3, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.channels << " " << c.sigma8);
        const int w = 24, h = 20, bytes = c.type == NLMEANS_SAMPLE_FLOAT32 ? 4 : c.type + 1;
        const double unit = c.type == NLMEANS_SAMPLE_FLOAT32  ? 1.0 / 255.0
                            : c.type == NLMEANS_SAMPLE_UINT16 ? 257.0
                                                              : 1.0;
        std::vector<unsigned char> src(static_cast<std::size_t>(w) * h * c.channels * bytes, 0);
        std::vector<unsigned char> dst(src.size());
        const nlmeans_settings s = settingsFor(c.type, c.sigma8 * unit, 0, 0, 1);
        nlmeans_result r = NLMEANS_RESULT_INIT;
        ASSERT_EQ(nlmeans_denoise_ex(src.data(), w * c.channels * bytes, dst.data(),
                                     w * c.channels * bytes, w, h, c.channels, &s, &r),
                  NLMEANS_OK);
        EXPECT_EQ(r.report.template_size, c.tws);
        EXPECT_EQ(r.report.search_size, c.sws);
    }
}

// The measured choice (the default with an automatic sigma) for 16-bit and float images: the
// same for any thread count, in the image's units, its reported settings give its bytes again,
// and nlmeans_measured_choice on the crops alone, in the image's sample type, makes it too.
TEST(SampleTypes, TheMeasuredChoiceWorksInTheImagesUnits) {
    struct Case {
        int type, width, height, channels;
        double noise; // 16-bit levels
    };
    const Case cases[] = {
        {NLMEANS_SAMPLE_UINT16, 150, 130, 1, 300.0},
        {NLMEANS_SAMPLE_UINT16, 90, 70, 3, 2500.0},
        {NLMEANS_SAMPLE_FLOAT32, 80, 75, 4, 900.0},
        {NLMEANS_SAMPLE_FLOAT32, 70, 64, 1, 60.0},
    };
    for (const Case& c : cases) {
        const bool isFloat = c.type == NLMEANS_SAMPLE_FLOAT32;
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.channels
                                          << (isFloat ? " float" : " uint16"));
        const Image16 img = picture16(c.width, c.height, c.channels, c.noise, 3u * c.width);
        const int bytes = isFloat ? 4 : 2;
        std::vector<unsigned char> src(img.samples.size() * bytes);
        for (std::size_t i = 0; i < img.samples.size(); ++i) {
            if (isFloat) {
                const float f = static_cast<float>(img.samples[i] / 65535.0);
                std::memcpy(&src[4 * i], &f, 4);
            } else {
                std::memcpy(&src[2 * i], &img.samples[i], 2);
            }
        }
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(c.width) * c.channels * bytes;
        const double unit = isFloat ? 65535.0 : 1.0; // 16-bit levels per unit of the image
        auto run = [&](const nlmeans_settings& s, nlmeans_result* r) {
            std::vector<unsigned char> out(src.size());
            EXPECT_EQ(nlmeans_denoise_ex(src.data(), stride, out.data(), stride, c.width, c.height,
                                         c.channels, &s, r),
                      NLMEANS_OK);
            return out;
        };
        nlmeans_settings s = settingsFor(c.type, NLMEANS_SIGMA_AUTO, 0, 0, 1);
        nlmeans_result one = NLMEANS_RESULT_INIT, many = NLMEANS_RESULT_INIT;
        const std::vector<unsigned char> bytes1 = run(s, &one);
        s.options.threads = 5;
        EXPECT_EQ(run(s, &many), bytes1);
        ASSERT_GT(one.candidates, 0);
        EXPECT_EQ(many.report.sigma, one.report.sigma);
        EXPECT_EQ(many.report.template_size, one.report.template_size);
        EXPECT_EQ(many.report.search_size, one.report.search_size);
        // In the image's units: near the noise the picture was given.
        EXPECT_GT(one.report.sigma * unit, 0.3 * c.noise);
        EXPECT_LT(one.report.sigma * unit, 3.0 * c.noise);
        EXPECT_GT(one.noise * unit, 0.5 * c.noise);
        EXPECT_LT(one.noise * unit, 2.0 * c.noise);

        nlmeans_settings given = settingsFor(c.type, one.report.sigma, one.report.template_size,
                                             one.report.search_size, 2);
        given.colour_mode = one.colour_mode;
        given.chroma_sigma = one.chroma_sigma;
        EXPECT_EQ(run(given, nullptr), bytes1);

        const imagetest::StackedCrops crops =
            imagetest::stackedCrops(src.data(), stride, c.width, c.height, c.channels * bytes);
        nlmeans_result chosen = NLMEANS_RESULT_INIT;
        ASSERT_EQ(nlmeans_measured_choice(crops.bytes.data(), crops.rowBytes, c.channels, c.width,
                                          c.height, one.report.estimate, &s, &chosen),
                  NLMEANS_OK);
        EXPECT_EQ(chosen.report.sigma, one.report.sigma);
        EXPECT_EQ(chosen.report.template_size, one.report.template_size);
        EXPECT_EQ(chosen.report.search_size, one.report.search_size);
        EXPECT_EQ(chosen.candidates, one.candidates);
        EXPECT_EQ(chosen.noise, one.noise);
        EXPECT_EQ(chosen.colour_mode, one.colour_mode);
        EXPECT_EQ(chosen.chroma_sigma, one.chroma_sigma);
    }
}

TEST(SampleTypes, RefusesWhatTheTypeCannotTakeAndWritesNothing) {
    const int w = 8, h = 6;
    std::vector<std::uint16_t> buffer(static_cast<std::size_t>(w) * h * 3 + 8, 1000);
    std::vector<std::uint16_t> out(buffer.size(), 0x5555);
    const std::ptrdiff_t stride = w * 3 * 2;
    unsigned char* odd = reinterpret_cast<unsigned char*>(buffer.data()) + 1;
    struct Case {
        const char* what;
        const void* src;
        std::ptrdiff_t stride;
        int type, colourMode;
        nlmeans_status expected;
    };
    const Case cases[] = {
        {"unknown sample type", buffer.data(), stride, 3, NLMEANS_COLOUR_AUTO,
         NLMEANS_ERROR_SAMPLE_TYPE},
        {"negative sample type", buffer.data(), stride, -1, NLMEANS_COLOUR_AUTO,
         NLMEANS_ERROR_SAMPLE_TYPE},
        {"a source between two samples", odd, stride, NLMEANS_SAMPLE_UINT16, NLMEANS_COLOUR_AUTO,
         NLMEANS_ERROR_SAMPLE_TYPE},
        {"an odd stride", buffer.data(), stride + 1, NLMEANS_SAMPLE_UINT16, NLMEANS_COLOUR_AUTO,
         NLMEANS_ERROR_SAMPLE_TYPE},
        {"a float stride of half samples", buffer.data(), w * 3 * 4 + 2, NLMEANS_SAMPLE_FLOAT32,
         NLMEANS_COLOUR_AUTO, NLMEANS_ERROR_SAMPLE_TYPE},
        {"a stride of 8-bit rows", buffer.data(), w * 3, NLMEANS_SAMPLE_UINT16, NLMEANS_COLOUR_AUTO,
         NLMEANS_ERROR_STRIDE},
        {"luma/chroma at an odd stride", buffer.data(), stride + 1, NLMEANS_SAMPLE_UINT16,
         NLMEANS_COLOUR_LUMA_CHROMA, NLMEANS_ERROR_SAMPLE_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nlmeans_settings s = settingsFor(c.type, 500.0, 0, 0, 1);
        s.colour_mode = c.colourMode;
        std::fill(out.begin(), out.end(), 0x5555);
        EXPECT_EQ(nlmeans_denoise_ex(c.src, c.stride, out.data(), c.stride, w, h, 3, &s, nullptr),
                  c.expected);
        EXPECT_TRUE(
            std::all_of(out.begin(), out.end(), [](std::uint16_t v) { return v == 0x5555; }));
        double sigma = -5.0;
        if (c.colourMode == NLMEANS_COLOUR_AUTO) {
            EXPECT_EQ(nlmeans_estimate_noise_ex(c.src, c.stride, w, h, 3, c.type, 1, &sigma),
                      c.expected);
            EXPECT_EQ(sigma, -5.0);
        }
    }
    // A tile whose sample_type is not its settings' (here left at uint8).
    nlmeans_tile tile = NLMEANS_TILE_INIT;
    tile.image_width = w;
    tile.image_height = h;
    tile.width = w;
    tile.height = h;
    nlmeans_settings s = settingsFor(NLMEANS_SAMPLE_UINT16, 500.0, 3, 5, 1);
    EXPECT_EQ(
        nlmeans_denoise_tile(buffer.data(), stride, out.data(), stride, 3, &tile, &s, nullptr),
        NLMEANS_ERROR_SAMPLE_TYPE);
}

} // namespace
