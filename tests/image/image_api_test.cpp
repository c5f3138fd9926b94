// image_api_test.cpp - nlmeans_image.h: the bytes of the six-function interface for every
// shape, refused arguments, the automatic choices, progress and cancellation, memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "defined_symbols.h"
#include "image/calibration.h"
#include "image/gaussian.h"
#include "image/image_view.h"
#include "image/window_defaults.h"
#include "image_test_support.h"
#include "kernels/allocation.h"
#include "kernels/weight_table.h"
#include "nlmeans_image.h"
#include "reference_noise_estimate.h"

namespace {

using imagetest::StridedImage;
using nlmeans_reference::Image;

// Drives the C interface on small synthetic images and compares bytes, reports and status codes
// with a reference implementation, with internal functions of the library, or with a second call
// of the interface. The usual path is to build a padded image, fill the options through
// optionsFor, make the call, and compare packed copies so that the padding can be checked on its
// own. The tests of progress and of growing sources hand a struct to the library as the callback's
// user pointer; what it gathers or publishes during the call ties the callback to the assertions
// made afterwards.
struct Case {
    int width, height, channels, padding;
    int tws, sws;
    double sigma;
    int threads;
    bool inPlace;
};

// A failed byte comparison does not tell which row of the table it came from; this text, put in
// the trace, does.
std::string describe(const Case& c) {
    std::ostringstream s;
    s << c.width << "x" << c.height << "x" << c.channels << " +" << c.padding << " " << c.tws << "/"
      << c.sws << " sigma " << c.sigma << " threads " << c.threads
      << (c.inPlace ? " in place" : "");
    return s.str();
}

// A smooth ramp with Gaussian noise of about `noise` levels.
Image noisyImage(int width, int height, int channels, int noise) {
    Image img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    img.bytes.resize(static_cast<std::size_t>(width) * height * channels);
    // Seeded from the arguments alone, so the same picture comes out on every run: noise 4 with 3
    // channels seeds 4 * 7 + 3 = 31.
    std::mt19937 rng(static_cast<std::uint32_t>(noise * 7 + channels));
    std::normal_distribution<double> n(0.0, noise);
    for (std::size_t i = 0; i < img.bytes.size(); ++i) {
        // The ramp starts again on each row and climbs half a level per byte, whichever channel
        // the byte belongs to. A row of 61 pixels and 3 channels runs from 60 to 60 + 182 / 2 =
        // 151, so even at the dark end noise of 30 has two standard deviations before the clamp
        // cuts it.
        const double v =
            60.0 + static_cast<double>(i % (static_cast<std::size_t>(width) * channels)) / 2.0 +
            n(rng);
        img.bytes[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return img;
}

// The library's own initialiser comes first, so that the fields not named here, such as the JPEG
// quality and the callbacks, hold its defaults and not whatever was on the stack.
nlmeans_options optionsFor(double sigma, int tws, int sws, int threads) {
    nlmeans_options o;
    nlmeans_options_init(&o);
    o.sigma = sigma;
    o.template_size = tws;
    o.search_size = sws;
    o.threads = threads;
    return o;
}

// Each result is held against two others computed from the packed image, so neither the stride nor
// the split into threads may show in the bytes. The table reaches down to a single pixel under a
// 5-wide search window and to one row shared by three threads.
TEST(ImageApi, GivesTheBytesOfTheBandEntryAndTheReference) {
    const Case cases[] = {
        {1, 1, 3, 0, 3, 5, 10, 1, false},    {1, 7, 1, 3, 3, 7, 12, 2, false},
        {9, 1, 4, 1, 1, 3, 8, 3, false},     {2, 2, 2, 5, 3, 3, 20, 1, true},
        {17, 13, 3, 7, 3, 21, 15, 4, false}, {23, 19, 1, 0, 7, 21, 10, 3, true},
        {31, 29, 4, 2, 5, 13, 25, 8, true},  {40, 33, 2, 9, 3, 9, 0, 2, false},
        {37, 41, 3, 0, 7, 15, 40, 5, true},  {64, 70, 1, 1, 5, 11, 6, 16, false},
        {53, 47, 4, 3, 9, 21, -3, 3, false}, {33, 12, 3, 11, 3, 25, 30, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        StridedImage src =
            imagetest::stridedImage(static_cast<std::uint32_t>(c.width * 131 + c.height), c.width,
                                    c.height, c.channels, c.padding);
        // Taken before the call, because an in-place call overwrites src and both expected results
        // need the original pixels.
        const Image plain = imagetest::packed(src);
        // Negative sigmas mean automatic; the others are what the band entry gets.
        const bool automatic = c.sigma < 0;
        nlmeans_options o = optionsFor(c.sigma, c.tws, c.sws, c.threads);
        StridedImage dst = src;
        // Out of place, the destination gets a fill of its own, so rows the call skipped would not
        // pass for filtered ones. In place, dst stays a copy of src, and `before` then holds the
        // padding that src had before the call.
        if (!c.inPlace)
            std::fill(dst.bytes.begin(), dst.bytes.end(), 0x5A);
        const StridedImage before = dst;
        nlmeans_report report{};
        ASSERT_EQ(nlmeans_denoise(src.data(), src.stride, c.inPlace ? src.data() : dst.data(),
                                  src.stride, c.width, c.height, c.channels, &o, &report),
                  NLMEANS_OK);
        StridedImage& out = c.inPlace ? src : dst;
        // For an automatic case the table holds no usable sigma, so the one from the report goes
        // to the reference: the bytes must be those of the value the call says it used.
        const double sigma = automatic ? report.sigma : c.sigma;
        if (automatic) {
            double estimate = -1;
            // Estimated from the packed copy, while the call above saw the padded rows: equality
            // shows that the padding does not leak into the estimate.
            ASSERT_EQ(nlmeans_estimate_noise(plain.data(), c.width * c.channels, c.width, c.height,
                                             c.channels, 1, &estimate),
                      NLMEANS_OK);
            EXPECT_EQ(report.estimate, estimate);
        }
        EXPECT_EQ(report.template_size, c.tws);
        EXPECT_EQ(report.search_size, c.sws);
        const Image result = imagetest::packed(out);
        EXPECT_EQ(result.bytes, imagetest::bandEntryResult(plain, c.tws, c.sws, sigma, 3).bytes);
        EXPECT_EQ(result.bytes, imagetest::referenceResult(plain, c.tws, c.sws, sigma).bytes);
        EXPECT_TRUE(imagetest::samePadding(out, before)); // padding between rows untouched
    }
}

// Rows in the order of the image, whatever the order in memory.
Image flipped(const Image& image) {
    // The copy carries the size and channels over, and the rows are then read from the original,
    // so none is overwritten before it is used. Flipping twice gives the image back, which is how
    // the test below turns a bottom-up result into image order.
    Image out = image;
    const std::size_t row = static_cast<std::size_t>(image.width) * image.channels;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(&out.bytes[row * y], &image.bytes[row * (image.height - 1 - y)], row);
    return out;
}

TEST(ImageApi, BottomUpBuffersGiveTheBytesOfTheFlippedImage) {
    // A negative stride reads (or writes) the buffer's rows from the last one up: the result
    // is the flipped image's, flipped back.
    struct BottomUp {
        int width, height, channels, padding;
        bool sourceUp, destinationUp, inPlace;
        double sigma;
    };
    const BottomUp cases[] = {
        {23, 19, 1, 0, true, true, false, 12},  {17, 13, 3, 5, true, false, false, 15},
        {31, 29, 4, 2, false, true, false, -1}, {40, 33, 2, 3, true, true, true, -1},
        {9, 1, 3, 0, true, true, true, 10},     {33, 12, 3, 11, true, false, false, -1},
    };
    for (const BottomUp& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << "x" << c.channels << " source "
                     << (c.sourceUp ? "up" : "down") << ", destination "
                     << (c.destinationUp ? "up" : "down") << (c.inPlace ? ", in place" : ""));
        StridedImage src = imagetest::stridedImage(static_cast<std::uint32_t>(c.width + c.height),
                                                   c.width, c.height, c.channels, c.padding);
        StridedImage dst = src;
        std::fill(dst.bytes.begin(), dst.bytes.end(), 0x5A);
        // With a negative stride the pointer handed over is that of the row stored last, and each
        // step goes back towards the start of the buffer. For 19 rows that row lies 18 strides in.
        const std::ptrdiff_t last = (c.height - 1) * src.stride;
        auto first = [&](StridedImage& i, bool up) { return up ? i.data() + last : i.data(); };
        const std::ptrdiff_t srcStride = c.sourceUp ? -src.stride : src.stride;
        const std::ptrdiff_t dstStride = c.destinationUp ? -dst.stride : dst.stride;
        // The image the library sees, top row first.
        const Image seen = c.sourceUp ? flipped(imagetest::packed(src)) : imagetest::packed(src);
        Image expected = seen;
        // The expected bytes come from an ordinary top-down call on packed rows. In the cases with
        // a negative sigma the bottom-up call has to arrive at the same automatic choice as well,
        // or its bytes would differ.
        const nlmeans_options o = optionsFor(c.sigma, 3, 9, 3);
        ASSERT_EQ(nlmeans_denoise(seen.data(), seen.width * seen.channels, expected.data(),
                                  seen.width * seen.channels, c.width, c.height, c.channels, &o,
                                  nullptr),
                  NLMEANS_OK);
        StridedImage& out = c.inPlace ? src : dst;
        // In place, the destination must be given by the same pointer and stride as the source, so
        // the source's direction counts for both. The same memory walked the other way is an
        // overlap, which the refusal test below expects to be turned down.
        ASSERT_EQ(nlmeans_denoise(first(src, c.sourceUp), srcStride,
                                  first(out, c.inPlace ? c.sourceUp : c.destinationUp),
                                  c.inPlace ? srcStride : dstStride, c.width, c.height, c.channels,
                                  &o, nullptr),
                  NLMEANS_OK);
        // `packed` returns the rows in memory order, so a destination written bottom-up has to be
        // turned over before it is compared with `expected`.
        const bool outUp = c.inPlace ? c.sourceUp : c.destinationUp;
        const Image written = imagetest::packed(out);
        EXPECT_EQ(outUp ? flipped(written).bytes : written.bytes, expected.bytes);
        // Two different start values, so that calls which both left their result unwritten would
        // not compare equal.
        double upEstimate = -1, estimate = -2;
        ASSERT_EQ(nlmeans_estimate_noise(first(dst, true), -dst.stride, c.width, c.height,
                                         c.channels, 2, &upEstimate),
                  NLMEANS_OK);
        const Image down = flipped(imagetest::packed(dst));
        ASSERT_EQ(nlmeans_estimate_noise(down.data(), c.width * c.channels, c.width, c.height,
                                         c.channels, 2, &estimate),
                  NLMEANS_OK);
        EXPECT_EQ(upEstimate, estimate);
    }
}

TEST(ImageApi, AutomaticChoicesAreReportedAndReproduceTheBytes) {
    // Noise 4 and 30 fall in different bands of the table; JPEG qualities pick its columns
    // and, for the measured choice, the noise model.
    for (int channels = 1; channels <= 4; ++channels) {
        for (int noise : {4, 30}) {
            for (int jpegQuality : {0, 95, 85, 60}) {
                for (int how : {NLMEANS_CHOICE_MEASURED, NLMEANS_CHOICE_FROM_ESTIMATE}) {
                    SCOPED_TRACE(testing::Message()
                                 << channels << " channels, noise " << noise << ", JPEG quality "
                                 << jpegQuality << ", choice " << how);
                    const Image src = noisyImage(61, 45, channels, noise);
                    Image first = src, again = src;
                    nlmeans_settings s = NLMEANS_SETTINGS_INIT;
                    s.options.jpeg_quality = jpegQuality;
                    s.choice = how;
                    nlmeans_result result = NLMEANS_RESULT_INIT;
                    ASSERT_EQ(nlmeans_denoise_ex(src.data(), 61 * channels, first.data(),
                                                 61 * channels, 61, 45, channels, &s, &result),
                              NLMEANS_OK);
                    const nlmeans_report& r = result.report;
                    double estimate = 0;
                    ASSERT_EQ(nlmeans_estimate_noise(src.data(), 61 * channels, 61, 45, channels, 0,
                                                     &estimate),
                              NLMEANS_OK);
                    EXPECT_EQ(r.estimate, estimate);
                    if (how == NLMEANS_CHOICE_MEASURED) {
                        // For quality 0 the coding built here goes unused: the choice gets a null
                        // pointer in its place, as for a source that was never a JPEG.
                        const nlmeans::JpegCoding coding = nlmeans::standardJpegCoding(jpegQuality);
                        // The public call has to report exactly what the internal choice gives for
                        // the same picture, estimate and coding. Both windows are passed as 0, so
                        // they are chosen here too and not taken as given.
                        const nlmeans::CalibratedChoice choice = nlmeans::calibratedChoice(
                            nlmeans::ImageView{src.data(), 61 * channels, 61, 45, channels},
                            estimate, jpegQuality ? &coding : nullptr, nlmeans::WindowSizes{0, 0},
                            true, 1, true);
                        EXPECT_EQ(r.sigma, choice.sigma);
                        EXPECT_EQ(r.template_size, choice.windows.templateSize);
                        EXPECT_EQ(r.search_size, choice.windows.searchSize);
                        EXPECT_EQ(result.colour_mode, choice.lumaChroma ? NLMEANS_COLOUR_LUMA_CHROMA
                                                                        : NLMEANS_COLOUR_JOINT);
                        EXPECT_EQ(result.chroma_sigma, choice.chromaSigma);
                    } else {
                        // ... which the public call tells before any image is denoised.
                        int tws = 0, sws = 0;
                        double factor = 0;
                        ASSERT_EQ(nlmeans_automatic_choice(estimate, channels, jpegQuality, &tws,
                                                           &sws, &factor),
                                  NLMEANS_OK);
                        EXPECT_EQ(r.sigma, factor * estimate);
                        EXPECT_EQ(tws, r.template_size);
                        EXPECT_EQ(sws, r.search_size);
                    }
                    EXPECT_GE(r.threads, 1);
                    // With fewer bands than threads, some of the reported threads would have had
                    // nothing to do.
                    EXPECT_GE(r.bands, r.threads);
                    // The reported choices, given back, give the same bytes.
                    nlmeans_settings given = NLMEANS_SETTINGS_INIT;
                    given.options = optionsFor(r.sigma, r.template_size, r.search_size, 1);
                    // Sigma and windows alone do not pin down the bytes: the measured choice may
                    // filter luma and chroma apart with a second sigma, so the mode and that sigma
                    // are handed back too. The JPEG quality is left at its default, since
                    // everything it influenced is now given. One thread is asked for, whatever
                    // number the first call reported.
                    given.colour_mode = result.colour_mode;
                    given.chroma_sigma = result.chroma_sigma;
                    ASSERT_EQ(nlmeans_denoise_ex(src.data(), 61 * channels, again.data(),
                                                 61 * channels, 61, 45, channels, &given, nullptr),
                              NLMEANS_OK);
                    EXPECT_EQ(first.bytes, again.bytes);
                }
            }
        }
    }
    // With a given sigma the windows are the table's for a PNG source with that much noise.
    for (double sigma : {2.0, 12.0, 45.0}) {
        int tws = 0, sws = 0;
        ASSERT_EQ(nlmeans_default_windows(sigma, 1, &tws, &sws), NLMEANS_OK);
        const nlmeans::WindowSizes grey = nlmeans::defaultWindows(sigma, 1);
        EXPECT_EQ(tws, grey.templateSize);
        EXPECT_EQ(sws, grey.searchSize);
        const Image src = noisyImage(30, 20, 1, 5);
        Image out = src;
        const nlmeans_options o = optionsFor(sigma, 0, 0, 2);
        nlmeans_report r{};
        ASSERT_EQ(nlmeans_denoise(src.data(), 30, out.data(), 30, 30, 20, 1, &o, &r), NLMEANS_OK);
        EXPECT_EQ(r.template_size, tws);
        EXPECT_EQ(r.search_size, sws);
        // With a given sigma nothing is measured, and the report says so with an estimate of 0.
        EXPECT_EQ(r.estimate, 0.0);
    }
}

TEST(ImageApi, RefusesBadArgumentsAndWritesNothing) {
    // Different fills for the two buffers, so that a copy from one to the other would show up in
    // the comparisons after each refused call.
    std::vector<std::uint8_t> src(64 * 64 * 4, 100), dst(64 * 64 * 4, 7);
    const nlmeans_options ok = optionsFor(10, 3, 7, 2);
    // Each refused set of options is the accepted one with a change made to a copy, so `ok` stays
    // valid for the rows that test something else.
    auto with = [&](auto change) {
        nlmeans_options o = ok;
        change(o);
        return o;
    };
    struct Refused {
        const char* what;
        const std::uint8_t* src;
        std::uint8_t* dst;
        std::ptrdiff_t srcStride, dstStride;
        int w, h, c;
        nlmeans_options o;
        nlmeans_status expected;
    };
    std::uint8_t* d = dst.data();
    const std::uint8_t* s = src.data();
    // A row of 8 pixels with 3 channels takes 24 bytes, the shortest stride accepted here; five
    // channels get 40 = 8 * 5, so that only the channel count is wrong. Some rows also fix the
    // order of the checks: the huge width has a short stride too, yet must come back as too large,
    // while 2^29 pixels of 4 channels get as far as the stride. A stride of PTRDIFF_MAX / 2 over 8
    // rows spans about 3.5 times what a ptrdiff_t holds.
    const Refused cases[] = {
        {"null source", nullptr, d, 24, 24, 8, 8, 3, ok, NLMEANS_ERROR_NULL_POINTER},
        {"null destination", s, nullptr, 24, 24, 8, 8, 3, ok, NLMEANS_ERROR_NULL_POINTER},
        {"zero width", s, d, 24, 24, 0, 8, 3, ok, NLMEANS_ERROR_SIZE},
        {"negative height", s, d, 24, 24, 8, -2, 3, ok, NLMEANS_ERROR_SIZE},
        {"no channels", s, d, 24, 24, 8, 8, 0, ok, NLMEANS_ERROR_CHANNELS},
        {"five channels", s, d, 40, 40, 8, 8, 5, ok, NLMEANS_ERROR_CHANNELS},
        {"short source stride", s, d, 23, 24, 8, 8, 3, ok, NLMEANS_ERROR_STRIDE},
        {"short destination stride", s, d, 24, 16, 8, 8, 3, ok, NLMEANS_ERROR_STRIDE},
        {"short negative stride", s + 7 * 24, d, -23, 24, 8, 8, 3, ok, NLMEANS_ERROR_STRIDE},
        {"the source bottom-up as destination", s, const_cast<std::uint8_t*>(s) + 7 * 24, 24, -24,
         8, 8, 3, ok, NLMEANS_ERROR_OVERLAP},
        {"huge width", s, d, 24, 24, 2147483600, 8, 3, ok, NLMEANS_ERROR_TOO_LARGE},
        // 2^31 bytes a row: beyond a 32-bit ptrdiff_t, so the row is not measured in one.
        {"2 GiB rows, short stride", s, d, 24, 24, 1 << 29, 8, 4, ok, NLMEANS_ERROR_STRIDE},
        // One such row: more than a 32-bit process can address; in 64 bits the two spans meet.
        {"a 2 GiB row, stride of the most negative ptrdiff_t", s, d, PTRDIFF_MIN, PTRDIFF_MIN,
         1 << 29, 1, 4, ok, sizeof(void*) == 4 ? NLMEANS_ERROR_TOO_LARGE : NLMEANS_ERROR_OVERLAP},
        {"span past the address space", s, d, PTRDIFF_MAX / 2, 24, 8, 8, 3, ok,
         NLMEANS_ERROR_TOO_LARGE},
        {"partial overlap", s, const_cast<std::uint8_t*>(s) + 5, 24, 24, 8, 8, 3, ok,
         NLMEANS_ERROR_OVERLAP},
        {"same buffer, other stride", s, const_cast<std::uint8_t*>(s), 24, 32, 8, 8, 3, ok,
         NLMEANS_ERROR_OVERLAP},
        {"NaN sigma", s, d, 24, 24, 8, 8, 3, with([](auto& o) { o.sigma = std::nan(""); }),
         NLMEANS_ERROR_SIGMA},
        {"infinite sigma", s, d, 24, 24, 8, 8, 3, with([](auto& o) { o.sigma = INFINITY; }),
         NLMEANS_ERROR_SIGMA},
        {"even template", s, d, 24, 24, 8, 8, 3, with([](auto& o) { o.template_size = 4; }),
         NLMEANS_ERROR_TEMPLATE_SIZE},
        {"negative template", s, d, 24, 24, 8, 8, 3, with([](auto& o) { o.template_size = -3; }),
         NLMEANS_ERROR_TEMPLATE_SIZE},
        {"template 53", s, d, 24, 24, 8, 8, 3, with([](auto& o) {
             // The search window grows along with it: left at 7 it would be smaller than the
             // template, and the call would break the order rule as well as the size rule.
             o.template_size = 53;
             o.search_size = 101;
         }),
         NLMEANS_ERROR_TEMPLATE_SIZE},
        {"even search", s, d, 24, 24, 8, 8, 3, with([](auto& o) { o.search_size = 8; }),
         NLMEANS_ERROR_SEARCH_SIZE},
        {"search 1", s, d, 24, 24, 8, 8, 3, with([](auto& o) {
             // The template shrinks too, since the 3 from `ok` would be larger than a search
             // window of 1 and break a second rule.
             o.search_size = 1;
             o.template_size = 1;
         }),
         NLMEANS_ERROR_SEARCH_SIZE},
        {"search 103", s, d, 24, 24, 8, 8, 3, with([](auto& o) { o.search_size = 103; }),
         NLMEANS_ERROR_SEARCH_SIZE},
        {"template above search", s, d, 24, 24, 8, 8, 3, with([](auto& o) { o.template_size = 9; }),
         NLMEANS_ERROR_WINDOW_ORDER},
        {"negative threads", s, d, 24, 24, 8, 8, 3, with([](auto& o) { o.threads = -1; }),
         NLMEANS_ERROR_THREADS},
        {"too many threads", s, d, 24, 24, 8, 8, 3, with([](auto& o) { o.threads = 1025; }),
         NLMEANS_ERROR_THREADS},
    };
    for (const Refused& r : cases) {
        SCOPED_TRACE(r.what);
        // Fresh copies for each case, so a write by a refused call is charged to that case and not
        // to the ones after it.
        const std::vector<std::uint8_t> srcBefore = src, dstBefore = dst;
        EXPECT_EQ(
            nlmeans_denoise(r.src, r.srcStride, r.dst, r.dstStride, r.w, r.h, r.c, &r.o, nullptr),
            r.expected);
        EXPECT_EQ(src, srcBefore);
        EXPECT_EQ(dst, dstBefore);
        EXPECT_STRNE(nlmeans_status_message(r.expected), nlmeans_status_message(NLMEANS_OK));
    }
    // Any value but a plausible result would do: the refused calls below must leave it alone,
    // which is checked once they are all made.
    double sigma = 5;
    EXPECT_EQ(nlmeans_estimate_noise(s, 24, 8, 8, 3, 0, nullptr), NLMEANS_ERROR_NULL_POINTER);
    EXPECT_EQ(nlmeans_estimate_noise(s, 20, 8, 8, 3, 0, &sigma), NLMEANS_ERROR_STRIDE);
    EXPECT_EQ(nlmeans_estimate_noise(s, 24, 8, 8, 3, -1, &sigma), NLMEANS_ERROR_THREADS);
    EXPECT_EQ(sigma, 5);
    int t = 0, w = 0;
    EXPECT_EQ(nlmeans_default_windows(10, 5, &t, &w), NLMEANS_ERROR_CHANNELS);
    double factor = 0;
    // The two functions share one signature and must refuse the same arguments in the same way, so
    // one loop over function pointers covers both.
    for (const auto choice : {nlmeans_automatic_choice, nlmeans_temporal_choice}) {
        EXPECT_EQ(choice(10, 0, 0, &t, &w, &factor), NLMEANS_ERROR_CHANNELS);
        EXPECT_EQ(choice(std::nan(""), 3, 0, &t, &w, &factor), NLMEANS_ERROR_SIGMA);
        EXPECT_EQ(choice(10, 3, 101, &t, &w, &factor), NLMEANS_ERROR_JPEG_QUALITY);
        EXPECT_EQ(choice(10, 3, 90, &t, &w, nullptr), NLMEANS_ERROR_NULL_POINTER);
    }
    {
        nlmeans_options bad = ok;
        // 101 and -1 lie one step outside either end of the quality scale; 0 is inside it and used
        // as a valid value by the test above.
        bad.jpeg_quality = 101;
        EXPECT_EQ(nlmeans_denoise(s, 24, d, 24, 8, 8, 3, &bad, nullptr),
                  NLMEANS_ERROR_JPEG_QUALITY);
        bad.jpeg_quality = -1;
        EXPECT_EQ(nlmeans_denoise(s, 24, d, 24, 8, 8, 3, &bad, nullptr),
                  NLMEANS_ERROR_JPEG_QUALITY);
    }
    EXPECT_EQ(nlmeans_default_windows(std::nan(""), 3, &t, &w), NLMEANS_ERROR_SIGMA);
    EXPECT_EQ(nlmeans_default_windows(10, 3, nullptr, &w), NLMEANS_ERROR_NULL_POINTER);
    // A code outside the enumeration still gets a text, so callers can print the message without
    // checking for null.
    EXPECT_STREQ(nlmeans_status_message(9999), "unknown status code");
}

TEST(ImageApi, EstimateEqualsThePlainEstimateForAnyThreadCount) {
    struct Estimate {
        int width, height, channels, padding;
        std::uint32_t seed;
    };
    const Estimate cases[] = {{3, 3, 1, 0, 1},    {5, 4, 3, 2, 2},    {10, 9, 2, 0, 3},
                              {64, 48, 3, 5, 4},  {97, 131, 4, 1, 5}, {250, 120, 1, 3, 6},
                              {130, 257, 3, 0, 7}};
    for (const Estimate& e : cases) {
        SCOPED_TRACE(e.seed);
        StridedImage img =
            imagetest::stridedImage(e.seed, e.width, e.height, e.channels, e.padding);
        const Image plain = imagetest::packed(img);
        const double expected =
            nlmeans_reference::noiseSigma(plain.data(), e.width, e.height, e.channels);
        // Sixteen threads for the 3 x 3 image are more than it has rows. The comparison is exact,
        // so the way the rows are shared out must not change even the rounding of the result.
        for (int threads : {1, 3, 16}) {
            double sigma = -1;
            ASSERT_EQ(nlmeans_estimate_noise(img.data(), img.stride, e.width, e.height, e.channels,
                                             threads, &sigma),
                      NLMEANS_OK);
            EXPECT_EQ(sigma, expected) << threads << " threads"; // to the last bit
        }
    }
    // Everything clipped, and too small: the fallbacks.
    std::vector<std::uint8_t> white(20 * 20, 255);
    double sigma = -1;
    ASSERT_EQ(nlmeans_estimate_noise(white.data(), 20, 20, 20, 1, 2, &sigma), NLMEANS_OK);
    EXPECT_EQ(sigma, nlmeans_reference::noiseSigma(white.data(), 20, 20, 1));
    // Only 2 x 2 pixels of the same buffer, with a stride of 10 that is long enough. An image this
    // small is not refused: the call succeeds and gives 0.
    ASSERT_EQ(nlmeans_estimate_noise(white.data(), 2, 2, 10, 1, 2, &sigma), NLMEANS_OK);
    EXPECT_EQ(sigma, 0.0);
}

// Fine texture over most of the picture reads as noise to any block that holds it; the estimate
// must come from the few blocks without it. Here a flat square of 80 x 80 (about 8% of the
// blocks) under noise of 3 levels, the rest a white texture of +-12 levels: the tenth of the
// flattest blocks would reach into the texture and read about twice the noise.
TEST(ImageApi, EstimateReadsTheNoiseWhereFewBlocksAreFlat) {
    // The flat square is kept well inside the picture, from column 100 and row 60, so textured
    // blocks surround it on all sides. Texture and noise have generators of their own with fixed
    // seeds, and both run on from the first sigma to the second.
    constexpr int kSide = 256, kFlat = 80;
    std::mt19937 texture(5);
    nlmeans::GaussianSource noise(6);
    for (const double sigma : {3.0, 5.0}) {
        SCOPED_TRACE(sigma);
        std::vector<std::uint8_t> img(static_cast<std::size_t>(kSide) * kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const bool flat = x >= 100 && x < 100 + kFlat && y >= 60 && y < 60 + kFlat;
                // Whole levels from -12 to 12, evenly spread, with a standard deviation of
                // sqrt((25 * 25 - 1) / 12), about 7.2. Under noise of 3 a textured block therefore
                // reads about sqrt(52 + 9) = 7.8, far from the value wanted.
                const double t = flat ? 0.0 : static_cast<double>(texture() % 25) - 12.0;
                // No clamp is needed: the texture keeps the level between 116 and 140, so even
                // noise of 5 would have to stray by some 23 standard deviations to leave the range
                // of a byte.
                img[static_cast<std::size_t>(y) * kSide + x] =
                    static_cast<std::uint8_t>(std::lround(128.0 + t + sigma * noise.next()));
            }
        double estimate = -1.0;
        ASSERT_EQ(nlmeans_estimate_noise(img.data(), kSide, kSide, kSide, 1, 2, &estimate),
                  NLMEANS_OK);
        // For noise of 3 the estimate has to land between 2.7 and 3.9, which leaves no room for
        // the 7.8 of a textured block.
        EXPECT_GT(estimate, 0.9 * sigma);
        EXPECT_LT(estimate, 1.3 * sigma);
    }
}

// Records every progress call, and the rows it called final as they were at that moment.
struct ProgressLog {
    // Has to be set before the call starts, because `record` reads the rows from here as soon as
    // some are reported final.
    const StridedImage* dst = nullptr;
    std::vector<int> rows;
    std::vector<std::vector<std::uint8_t>> finalRows; // snapshot of each row when reported
    bool cancelAtOnce = false;                        // ask for a stop at the first call
    bool cancelOnFinal = false;                       // ask for a stop once some rows are final
    // A static member, since the C interface takes a plain function pointer; the log comes back
    // through `user`. It takes no lock, so it counts on progress calls that do not overlap.
    static int record(void* user, int done, int total) {
        auto* log = static_cast<ProgressLog*>(user);
        EXPECT_GE(done, 0);
        EXPECT_LE(done, total);
        // The count may stay the same between two calls but must not fall, since a row once called
        // final cannot be taken back.
        EXPECT_TRUE(log->rows.empty() || done >= log->rows.back());
        log->rows.push_back(done);
        // Copies only the rows that became final since the last call: with 40 rows logged and
        // `done` at 64, rows 40 to 63. Rows from `done` on are left alone, as they may still be
        // being written.
        for (int y = static_cast<int>(log->finalRows.size()); y < done; ++y) {
            const std::uint8_t* row = log->dst->data() + y * log->dst->stride;
            log->finalRows.emplace_back(row, row + log->dst->width * log->dst->channels);
        }
        // A non-zero return asks the library to stop. The second flag waits for a positive count,
        // because the opening call reports 0 rows and would otherwise stop the job before anything
        // is final.
        return log->cancelAtOnce || (log->cancelOnFinal && done > 0);
    }
};

TEST(ImageApi, ReportsFinalRowsInOrder) {
    const StridedImage src = imagetest::stridedImage(9, 150, 211, 3, 4);
    StridedImage dst = src;
    ProgressLog log;
    log.dst = &dst;
    nlmeans_options o = optionsFor(12, 3, 9, 3);
    o.progress = ProgressLog::record;
    o.progress_user = &log;
    ASSERT_EQ(
        nlmeans_denoise(src.data(), src.stride, dst.data(), dst.stride, 150, 211, 3, &o, nullptr),
        NLMEANS_OK);
    // The smallest valid log is the opening call with 0 rows and the closing one with all 211.
    ASSERT_GE(log.rows.size(), 2u);
    EXPECT_EQ(log.rows.front(), 0);
    EXPECT_EQ(log.rows.back(), 211);
    ASSERT_EQ(log.finalRows.size(), 211u);
    for (int y = 0; y < 211; ++y) {
        // Each snapshot is compared with the finished image, so a row that was reported final and
        // changed afterwards fails. The 450 bytes are 150 pixels of 3 channels, without the
        // padding.
        const std::uint8_t* row = dst.data() + y * dst.stride;
        ASSERT_EQ(log.finalRows[static_cast<std::size_t>(y)],
                  std::vector<std::uint8_t>(row, row + 450))
            << y;
    }
}

TEST(ImageApi, CancellationStopsEarlyAndKeepsTheFinalRows) {
    // Tall enough that a stop requested at the first final rows comes long before the end: the
    // check below wants a quarter of the rows, 350 of 1400, still unwritten.
    const int w = 900, h = 1400;
    const StridedImage src = imagetest::stridedImage(11, w, h, 3, 0);
    // The complete result of the same settings, against which the rows kept by the cancelled runs
    // are checked.
    StridedImage full = src;
    const nlmeans_options plain = optionsFor(10, 7, 21, 2);
    ASSERT_EQ(
        nlmeans_denoise(src.data(), src.stride, full.data(), full.stride, w, h, 3, &plain, nullptr),
        NLMEANS_OK);
    struct Stop {
        bool atOnce;
        int threads;
    };
    for (const Stop stop : {Stop{true, 2}, Stop{false, 1}, Stop{false, 2}}) {
        SCOPED_TRACE(stop.threads);
        StridedImage dst = src;
        // Zero marks a row as unwritten, so the destination must not begin as a copy of the
        // source.
        std::fill(dst.bytes.begin(), dst.bytes.end(), 0);
        ProgressLog log;
        log.dst = &dst;
        log.cancelAtOnce = stop.atOnce;
        log.cancelOnFinal = !stop.atOnce;
        nlmeans_options o = optionsFor(10, 7, 21, stop.threads);
        o.progress = ProgressLog::record;
        o.progress_user = &log;
        ASSERT_EQ(
            nlmeans_denoise(src.data(), src.stride, dst.data(), dst.stride, w, h, 3, &o, nullptr),
            NLMEANS_ERROR_CANCELLED);
        // Bands that never started leave their rows as they were.
        int untouched = 0;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = dst.data() + y * dst.stride;
            // A row counts as untouched only if all its 2700 bytes are still 0; the bool then adds
            // 1.
            untouched += std::all_of(row, row + w * 3, [](std::uint8_t v) { return v == 0; });
        }
        if (stop.atOnce) {
            EXPECT_EQ(untouched, h) << "asked to stop before anything started";
            continue;
        }
        // The job stops within a band or two per thread of the request.
        EXPECT_GE(untouched, h / 4);
        // Rows reported final hold their result.
        ASSERT_FALSE(log.finalRows.empty());
        // The snapshots are compared, not dst as it stands now, so each row must have been right
        // at the moment it was reported. Rows beyond the last reported count may be finished or
        // not, and nothing is asked of them.
        for (std::size_t y = 0; y < log.finalRows.size(); ++y)
            ASSERT_TRUE(std::equal(log.finalRows[y].begin(), log.finalRows[y].end(),
                                   full.data() + static_cast<std::ptrdiff_t>(y) * full.stride));
    }
}

// A source filled row by row from another thread while the call runs; rows not yet
// published hold zeros, so a band that read them too early would give other bytes.
struct GrowingSource {
    // The number of rows published so far, or -1 after a failure. The store comes after the row's
    // bytes are copied, and the atomic's default ordering makes those bytes visible to a thread
    // that has loaded the new count.
    std::atomic<int> ready{0};
    int failAt = -1; // publish a failure instead of this row
    static int rows(void* user) { return static_cast<GrowingSource*>(user)->ready.load(); }
};

TEST(ImageApi, WaitsForTheRowsOfASourceStillBeingFilled) {
    const int w = 70, h = 260;
    const StridedImage full = imagetest::stridedImage(21, w, h, 3, 2);
    struct Fill {
        double sigma;
        int threads;
        bool inPlace;
        int failAt;
    };
    for (const Fill f : {Fill{12, 3, false, -1}, Fill{-1, 2, false, -1}, Fill{8, 1, true, -1},
                         Fill{12, 4, false, 150}, Fill{-1, 2, false, 40}}) {
        SCOPED_TRACE(f.threads);
        StridedImage expected = full;
        nlmeans_options o = optionsFor(f.sigma, 3, 9, f.threads);
        // Made before the callback goes into the options, so the expected bytes come from a source
        // that is complete from the start.
        ASSERT_EQ(nlmeans_denoise(full.data(), full.stride, expected.data(), full.stride, w, h, 3,
                                  &o, nullptr),
                  NLMEANS_OK);
        StridedImage src = full, dst = full;
        // The zeros stand for rows not yet there. `dst` keeps the bytes of `full`, so its padding
        // agrees with that of `expected` when whole buffers are compared.
        std::fill(src.bytes.begin(), src.bytes.end(), 0);
        GrowingSource growing;
        growing.failAt = f.failAt;
        std::thread producer([&] {
            for (int y = 0; y < h; ++y) {
                if (y == growing.failAt) {
                    // No more rows will come after this, so the call has to give up with an error
                    // and not wait for the rest.
                    growing.ready = -1;
                    return;
                }
                // A whole stride is copied, padding included, because the in-place case compares
                // all of src with a buffer whose padding came from `full`.
                std::memcpy(src.data() + y * src.stride, full.data() + y * full.stride,
                            static_cast<std::size_t>(src.stride));
                // Published only once the row is in place; the other way round, the filter could
                // read zeros from a row it was told is ready.
                growing.ready = y + 1;
                // A pause of at least a millisecond every 16 rows, 17 in all for 260 rows, gives
                // the filter the chance to catch up with the producer and have to wait.
                if (y % 16 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        o.source_rows = GrowingSource::rows;
        o.source_user = &growing;
        const nlmeans_status s =
            nlmeans_denoise(src.data(), src.stride, f.inPlace ? src.data() : dst.data(), src.stride,
                            w, h, 3, &o, nullptr);
        // Joined before any assertion: a failed ASSERT leaves the test at once, and destroying a
        // thread that is still joinable ends the whole process.
        producer.join();
        if (f.failAt >= 0) {
            EXPECT_EQ(s, NLMEANS_ERROR_CANCELLED);
            continue;
        }
        ASSERT_EQ(s, NLMEANS_OK);
        EXPECT_EQ((f.inPlace ? src : dst).bytes, expected.bytes);
    }
}

TEST(ImageApi, OutOfMemoryIsReported) {
    const StridedImage src = imagetest::stridedImage(3, 40, 30, 4, 0);
    for (int after : {0, 1, 2}) {
        StridedImage dst = src;
        // Each round takes a sigma of its own, 21.5, 22.5 and 23.5, so it cannot be served from a
        // table that an earlier round left behind.
        const nlmeans_options o = optionsFor(21.5 + after, 3, 7, 1); // a table not cached yet
        nlmeans::failAllocationAfter(after);
        const nlmeans_status s =
            nlmeans_denoise(src.data(), src.stride, dst.data(), dst.stride, 40, 30, 4, &o, nullptr);
        // Switched off before the status is looked at, so that neither a failure message nor a
        // later test runs with the forced failure still armed.
        nlmeans::failAllocationAfter(-1);
        EXPECT_EQ(s, NLMEANS_ERROR_OUT_OF_MEMORY) << after;
    }
}

// In a 32-bit process a band's bordered rows of a very wide image can need more bytes than
// the address space holds: here 151 rows (the largest windows' border) of 30 MB. That is a
// failure to allocate, reported before a row is read or written, not a size that wraps (to
// 235 MB, written 4.5 GB). A 64-bit process has the room and would filter the row for minutes.
TEST(ImageApi, ABandBeyondTheAddressSpaceIsOutOfMemory) {
    if (sizeof(void*) != 4)
        GTEST_SKIP() << "only a 32-bit process runs out of addresses here";
    const int width = 10000000;
    const std::vector<std::uint8_t> src(static_cast<std::size_t>(width) * 3, 100);
    std::vector<std::uint8_t> dst(src.size(), 7);
    // The border comes from half of each window: 25 rows for a template of 51 and 50 for a search
    // of 101, so 75 above and below the single row make the 151 rows.
    const nlmeans_options o = optionsFor(10, NLMEANS_MAX_TEMPLATE_SIZE, NLMEANS_MAX_SEARCH_SIZE, 1);
    EXPECT_EQ(
        nlmeans_denoise(src.data(), width * 3, dst.data(), width * 3, width, 1, 3, &o, nullptr),
        NLMEANS_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(dst, std::vector<std::uint8_t>(src.size(), 7));
    // The frames of a sequence are bordered whole: one such frame is as far beyond it.
    nlmeans_settings s = NLMEANS_SETTINGS_INIT;
    s.options = o;
    const void* frames[] = {src.data()};
    EXPECT_EQ(nlmeans_denoise_frame(frames, 1, 0, width * 3, dst.data(), width * 3, width, 1, 3, &s,
                                    nullptr),
              NLMEANS_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(dst, std::vector<std::uint8_t>(src.size(), 7));
}

TEST(ImageApi, TablesStayBoundedOverManyCalls) {
    const StridedImage grey = imagetest::stridedImage(4, 9, 7, 1, 0);
    const StridedImage rgba = imagetest::stridedImage(5, 9, 7, 4, 0);
    // Sized for four channels, so the grey results fit into it as well; each call passes the
    // stride of its own source.
    StridedImage out = rgba;
    long most = 0;
    // The channel count alternates while the sigma steps through seven values, 5 to 11. As 2 and 7
    // share no factor, the loop goes through 14 different pairs, more than the limit allows to be
    // alive, and repeats them over 200 times.
    for (int i = 0; i < 3000; ++i) {
        const StridedImage& src = i % 2 ? grey : rgba;
        const nlmeans_options o = optionsFor(5.0 + i % 7, 1, 3, 1);
        ASSERT_EQ(nlmeans_denoise(src.data(), src.stride, out.data(), src.stride, 9, 7,
                                  src.channels, &o, nullptr),
                  NLMEANS_OK);
        // The peak over all calls is kept, so a count that rose and fell again before the end
        // still fails.
        most = std::max(most, nlmeans::liveWeightTables());
    }
    EXPECT_LE(most, 6); // the cache's four, and what a six-export test may still hold
}

// The check hosts make first is the one the call makes: the same status for every pair of
// sizes around the limits, refused or not.
TEST(ImageApi, CheckWindowsGivesTheStatusOfTheCall) {
    // Odd and even sizes on both sides of the limits 51 and 101, plus zero and a negative one. The
    // 14 x 14 = 196 pairs also include templates larger than the search window, where the two
    // functions must agree on which rule they name.
    const int sizes[] = {-1, 0, 1, 2, 3, 4, 5, 50, 51, 52, 53, 101, 102, 103};
    const std::vector<unsigned char> src(8 * 8, 100);
    std::vector<unsigned char> dst(src.size());
    for (int t : sizes)
        for (int s : sizes) {
            nlmeans_options o;
            nlmeans_options_init(&o);
            // The other arguments are all acceptable, so the windows are the only thing the call
            // can refuse.
            o.sigma = 5.0;
            o.threads = 1;
            o.template_size = t;
            o.search_size = s;
            EXPECT_EQ(nlmeans_check_windows(t, s),
                      nlmeans_denoise(src.data(), 8, dst.data(), 8, 8, 8, 1, &o, nullptr))
                << "template " << t << ", search " << s;
        }
}

#if !defined(_WIN32)
// The sets must be equal, so the test fails for an export that is missing as well as for one that
// slipped out. A new public function has to be added to this list.
TEST(ImageLibrary, ExportsOnlyItsPrefixedNames) {
    const std::set<std::string> expected = {"nlmeans_options_init",
                                            "nlmeans_denoise",
                                            "nlmeans_estimate_noise",
                                            "nlmeans_estimate_noise_ex",
                                            "nlmeans_default_windows",
                                            "nlmeans_status_message",
                                            "nlmeans_version",
                                            "nlmeans_cpu_count",
                                            "nlmeans_settings_defaults",
                                            "nlmeans_denoise_ex",
                                            "nlmeans_tile_halo",
                                            "nlmeans_denoise_tile",
                                            "nlmeans_choice_crops",
                                            "nlmeans_measured_choice",
                                            "nlmeans_automatic_choice",
                                            "nlmeans_check_windows",
                                            "nlmeans_noise_halo",
                                            "nlmeans_noise_statistics",
                                            "nlmeans_noise_merge",
                                            "nlmeans_noise_from_statistics",
                                            "nlmeans_denoise_frame",
                                            "nlmeans_temporal_choice",
                                            "nlmeans_estimate_noise_frame"};
    EXPECT_EQ(nlmeans_reference::definedDynamicSymbols(NLMEANS_IMAGE_SHARED_LIBRARY), expected);
}
#endif

#if defined(__linux__)
TEST(ImageApi, CpuCountFollowsTheAffinityMask) {
    // Stays 0 if an assertion inside the thread fails, since that only leaves the lambda; the
    // check after the join then fails too.
    int inThread = 0;
    // On Linux a pid of 0 means the calling thread, so the mask is narrowed in a thread that ends
    // right after. The main thread keeps its CPUs, and later tests are not confined to one.
    std::thread t([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        cpu_set_t all;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        // Takes the first CPU the thread may already use. CPU 0 could lie outside the mask, in a
        // container for example, and asking for it would then fail.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        inThread = nlmeans_cpu_count();
    });
    t.join();
    EXPECT_EQ(inThread, 1);
    // Back on the main thread the mask is unchanged, but the number of CPUs depends on the
    // machine, so only the lower limit is checked.
    EXPECT_GE(nlmeans_cpu_count(), 1);
}
#endif

} // namespace
