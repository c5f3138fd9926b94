// versioned_settings_test.cpp - nlmeans_denoise_ex: 1.0's bytes and report for 1.0's
// settings with truncation, rounding to nearest by default, and the struct sizes of older and
// newer callers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "image_test_support.h"
#include "nlmeans_image.h"

namespace {

using imagetest::StridedImage;

// A settings struct as a caller built against a newer header would pass it: the 1.1 struct
// followed by fields this library does not know.
struct NewerSettings {
    // Must stay the first member: the library gets a pointer to it and, going by the size field,
    // reads on into later.
    nlmeans_settings known;
    int later[4];
};

// The structs of the first versioned release, before any field was appended.
constexpr std::size_t kFirstSettings =
    offsetof(nlmeans_settings, options) + sizeof(nlmeans_options);
// Ends right after the report, so colour_mode and whatever else follows it lie outside.
constexpr std::size_t kFirstResult = offsetof(nlmeans_result, report) + sizeof(nlmeans_report);

TEST(VersionedSettings, GiveTheBytesAndReportOfTheFirstEntry) {
    const StridedImage src = imagetest::stridedImage(11, 37, 23, 3, 5);
    // The first leaves sigma to the library, the second gives it, so both ways of settling the
    // parameters are compared.
    const double sigmas[] = {-1.0, 9.0};
    for (double sigma : sigmas) {
        SCOPED_TRACE(sigma);
        nlmeans_options o;
        nlmeans_options_init(&o);
        o.sigma = sigma;
        o.threads = 2;
        // Both outputs start as copies of the source, so comparing the full buffers below also
        // covers the row padding.
        StridedImage first = src, second = src;
        nlmeans_report r1{};
        ASSERT_EQ(
            nlmeans_denoise(src.data(), src.stride, first.data(), src.stride, 37, 23, 3, &o, &r1),
            NLMEANS_OK);
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.options = o;
        // Needed for equal bytes: the settings round to nearest by default, while the first entry
        // truncates.
        s.rounding = NLMEANS_ROUNDING_TRUNCATE;
        s.colour_mode = NLMEANS_COLOUR_JOINT; // the first entry's report cannot name another
        nlmeans_result r2 = NLMEANS_RESULT_INIT;
        ASSERT_EQ(nlmeans_denoise_ex(src.data(), src.stride, second.data(), src.stride, 37, 23, 3,
                                     &s, &r2),
                  NLMEANS_OK);
        EXPECT_EQ(first.bytes, second.bytes);
        EXPECT_EQ(r2.size, sizeof(nlmeans_result));
        // Exact equality, as both calls should settle on the same value and not merely a close
        // one.
        EXPECT_EQ(r1.sigma, r2.report.sigma);
        EXPECT_EQ(r1.template_size, r2.report.template_size);
        EXPECT_EQ(r1.search_size, r2.report.search_size);
    }
}

// The default rounds to nearest: the reference's bytes with rounding, every sample equal to
// or one above the truncated one, and no loss of brightness on average (truncation loses
// about half a level).
TEST(VersionedSettings, RoundToNearestByDefault) {
    struct Shape {
        int width, height, channels, padding, tws, sws;
        double sigma;
    };
    // One shape for each channel count from one to four, with differing paddings and windows, down
    // to a template of a single pixel.
    const Shape shapes[] = {{37, 23, 3, 5, 3, 9, 9.0},
                            {19, 17, 1, 0, 5, 11, 20.0},
                            {26, 14, 4, 2, 3, 7, 6.0},
                            {15, 21, 2, 1, 1, 5, 12.0}};
    for (const Shape& sh : shapes) {
        SCOPED_TRACE(::testing::Message() << sh.width << "x" << sh.height << "x" << sh.channels);
        const StridedImage src = imagetest::stridedImage(40u + sh.channels, sh.width, sh.height,
                                                         sh.channels, sh.padding);
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.options.sigma = sh.sigma;
        s.options.template_size = sh.tws;
        s.options.search_size = sh.sws;
        StridedImage nearest = src, truncated = src;
        ASSERT_EQ(nlmeans_denoise_ex(src.data(), src.stride, nearest.data(), src.stride, sh.width,
                                     sh.height, sh.channels, &s, nullptr),
                  NLMEANS_OK);
        // The only setting changed between the two calls, so any difference between the outputs
        // comes from the rounding.
        s.rounding = NLMEANS_ROUNDING_TRUNCATE;
        ASSERT_EQ(nlmeans_denoise_ex(src.data(), src.stride, truncated.data(), src.stride, sh.width,
                                     sh.height, sh.channels, &s, nullptr),
                  NLMEANS_OK);
        const nlmeans_reference::Image plain = imagetest::packed(src);
        EXPECT_EQ(imagetest::packed(nearest).bytes,
                  imagetest::referenceResult(plain, sh.tws, sh.sws, sh.sigma, true).bytes);
        const std::vector<std::uint8_t> n = imagetest::packed(nearest).bytes;
        const std::vector<std::uint8_t> t = imagetest::packed(truncated).bytes;
        // A mean of 100.3 gives 100 both ways, one of 100.7 gives 101 and 100. The sum t[i] + 1 is
        // computed as int, so a truncated 255 beside a rounded 0 is not mistaken for one level up.
        for (std::size_t i = 0; i < n.size(); ++i)
            ASSERT_TRUE(n[i] == t[i] || n[i] == t[i] + 1) << "sample " << i;
    }

    // Noise of 8 levels about 127.5 on a flat grey: the mean of the output is the input's
    // within a tenth of a level when rounded, half a level below when truncated.
    const int w = 96, h = 96;
    std::vector<unsigned char> noisy(static_cast<std::size_t>(w) * h);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(127.5, 8.0);
    double inputSum = 0.0;
    for (unsigned char& v : noisy) {
        // Rounded and clamped while still a long, before the narrowing cast; the L suffixes give
        // std::clamp three arguments of one type.
        v = static_cast<unsigned char>(std::clamp(std::lround(noise(rng)), 0L, 255L));
        // The output is later measured against this actual sum, not against the nominal 127.5,
        // from which a finite sample strays a little.
        inputSum += v;
    }
    // Returns the mean change from input to output in levels, not the output's mean itself: the
    // sums' difference divided by 96 * 96 = 9216.
    auto meanOf = [&](int rounding) {
        std::vector<unsigned char> out(noisy.size());
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.options.sigma = 8.0;
        s.rounding = rounding;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in
        // a lambda that returns a double.
        EXPECT_EQ(nlmeans_denoise_ex(noisy.data(), w, out.data(), w, w, h, 1, &s, nullptr),
                  NLMEANS_OK);
        double sum = 0.0;
        for (unsigned char v : out)
            sum += v;
        return (sum - inputSum) / static_cast<double>(noisy.size());
    };
    // The accepted ranges, -0.1 to 0.1 here and -0.6 to -0.4 below, do not meet, so mixing up the
    // two modes fails both checks.
    EXPECT_NEAR(meanOf(NLMEANS_ROUNDING_NEAREST), 0.0, 0.1);
    EXPECT_NEAR(meanOf(NLMEANS_ROUNDING_TRUNCATE), -0.5, 0.1);
}

TEST(VersionedSettings, RefuseAnUnknownRounding) {
    const StridedImage src = imagetest::stridedImage(14, 9, 8, 3, 0);
    for (int rounding : {-1, 2, 1000}) {
        SCOPED_TRACE(rounding);
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.rounding = rounding;
        StridedImage out = src;
        // The output begins as a copy only to get its shape and stride. The fill then makes any
        // write by the refused call visible, even one that stores the source's own samples.
        std::memset(out.data(), 0xA5, out.bytes.size());
        const StridedImage untouched = out;
        EXPECT_EQ(nlmeans_denoise_ex(src.data(), src.stride, out.data(), src.stride, 9, 8, 3, &s,
                                     nullptr),
                  NLMEANS_ERROR_ROUNDING);
        EXPECT_EQ(out.bytes, untouched.bytes);
    }
}

// A caller without settings gets the defaults: nlmeans_denoise's choices, rounded to nearest.
TEST(VersionedSettings, NullSettingsAreTheDefaults) {
    // Sigma is left automatic in both calls, so the null settings have to match in the chosen
    // parameters as well as in the rounding.
    const StridedImage src = imagetest::stridedImage(12, 19, 17, 1, 0);
    StridedImage first = src, second = src;
    nlmeans_settings s = NLMEANS_SETTINGS_INIT;
    ASSERT_EQ(nlmeans_denoise_ex(src.data(), src.stride, first.data(), src.stride, 19, 17, 1, &s,
                                 nullptr),
              NLMEANS_OK);
    ASSERT_EQ(nlmeans_denoise_ex(src.data(), src.stride, second.data(), src.stride, 19, 17, 1,
                                 nullptr, nullptr),
              NLMEANS_OK);
    EXPECT_EQ(first.bytes, second.bytes);
}

TEST(VersionedSettings, StructSizesOfOlderAndNewerCallers) {
    const StridedImage src = imagetest::stridedImage(13, 9, 8, 1, 0);
    struct Case {
        const char* what;
        std::size_t settingsSize;
        int laterField; // what a newer caller put beyond the known struct
        std::size_t resultSize;
        nlmeans_status expected;
    };
    // The sizes below are set around two limits: the first version's size, accepted exactly and
    // refused one byte short, and this header's size, beyond which extra bytes are accepted only
    // while they are zero.
    const std::size_t known = sizeof(nlmeans_settings);
    const Case cases[] = {
        {"this header's sizes", known, 0, sizeof(nlmeans_result), NLMEANS_OK},
        {"newer settings, unknown fields zero", sizeof(NewerSettings), 0, sizeof(nlmeans_result),
         NLMEANS_OK},
        {"newer settings asking for what this library lacks", sizeof(NewerSettings), 1,
         sizeof(nlmeans_result), NLMEANS_ERROR_STRUCT_SIZE},
        {"settings of the first version", kFirstSettings, 0, sizeof(nlmeans_result), NLMEANS_OK},
        {"the first version's settings and result", kFirstSettings, 0, kFirstResult, NLMEANS_OK},
        {"settings smaller than the first version", kFirstSettings - 1, 0, sizeof(nlmeans_result),
         NLMEANS_ERROR_STRUCT_SIZE},
        {"settings size zero", 0, 0, sizeof(nlmeans_result), NLMEANS_ERROR_STRUCT_SIZE},
        // A size field left unset (all bits set): refused without reading past the struct.
        {"settings of no size a struct has", std::numeric_limits<std::size_t>::max(), 0,
         sizeof(nlmeans_result), NLMEANS_ERROR_STRUCT_SIZE},
        {"result smaller than the first version", known, 0, kFirstResult - 1,
         NLMEANS_ERROR_STRUCT_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case passes this larger struct, so a claimed size of sizeof(NewerSettings) is
        // backed by real memory. The braces zero the later fields.
        NewerSettings s{};
        s.known = NLMEANS_SETTINGS_INIT;
        // Has to follow the initializer, which sets the size field itself.
        s.known.size = c.settingsSize;
        s.known.options.sigma = 6.0;
        s.known.options.threads = 1;
        // Not the first of the unknown fields, so a check that looked only at the int right after
        // the known struct would miss it.
        s.later[2] = c.laterField;
        nlmeans_result r = NLMEANS_RESULT_INIT;
        // The variable is a full result whatever size it claims, so a write past the claimed size
        // can be seen in its fields afterwards.
        r.size = c.resultSize;
        StridedImage out = src;
        std::memset(out.data(), 0xA5, out.bytes.size());
        const StridedImage untouched = out;
        ASSERT_EQ(nlmeans_denoise_ex(src.data(), src.stride, out.data(), src.stride, 9, 8, 1,
                                     &s.known, &r),
                  c.expected);
        if (c.expected != NLMEANS_OK) {
            EXPECT_EQ(out.bytes, untouched.bytes);
            // A refused call must leave the report as it was initialized; a call that ran would
            // have put a template size here.
            EXPECT_EQ(r.report.template_size, 0);
        } else {
            EXPECT_EQ(r.report.sigma, 6.0);
            EXPECT_NE(out.bytes, untouched.bytes);
            // A smaller result gets only the fields it has.
            const bool whole = c.resultSize >= sizeof(nlmeans_result);
            // The size is left at what the caller claimed when that is smaller, and is not raised
            // to the library's own.
            EXPECT_EQ(r.size, whole ? sizeof(nlmeans_result) : c.resultSize);
            // colour_mode lies beyond the first version's result. For such a caller it must keep
            // its initial value, while a full result names the joint mode for this one-channel
            // image.
            EXPECT_EQ(r.colour_mode, whole ? NLMEANS_COLOUR_JOINT : NLMEANS_COLOUR_AUTO);
        }
    }
}

TEST(VersionedSettings, DefaultsFillWhatTheCallerHas) {
    EXPECT_EQ(nlmeans_settings_defaults(nullptr, sizeof(nlmeans_settings)),
              NLMEANS_ERROR_NULL_POINTER);
    nlmeans_settings small;
    // Fills the struct with a pattern, so that a refused call can be shown to have written
    // nothing.
    std::memset(&small, 0x5A, sizeof small);
    EXPECT_EQ(nlmeans_settings_defaults(&small, kFirstSettings - 1), NLMEANS_ERROR_STRUCT_SIZE);
    // Too large is refused as well as too small, although a moderately larger struct is accepted
    // below.
    EXPECT_EQ(nlmeans_settings_defaults(&small, 4097), NLMEANS_ERROR_STRUCT_SIZE);
    // The pattern repeated over eight bytes; the cast cuts it to the width of size_t where that is
    // narrower.
    EXPECT_EQ(small.size, static_cast<std::size_t>(0x5A5A5A5A5A5A5A5AULL));

    NewerSettings newer;
    std::memset(&newer, 0x5A, sizeof newer);
    ASSERT_EQ(nlmeans_settings_defaults(&newer.known, sizeof newer), NLMEANS_OK);
    const nlmeans_settings expected = NLMEANS_SETTINGS_INIT;
    // Records the size the caller passed, not that of the struct this library knows, so the struct
    // can go to nlmeans_denoise_ex as it is.
    EXPECT_EQ(newer.known.size, sizeof newer);
    EXPECT_EQ(newer.known.options.sigma, expected.options.sigma);
    EXPECT_EQ(newer.known.options.template_size, 0);
    EXPECT_EQ(newer.known.options.progress, nullptr);
    EXPECT_EQ(newer.known.rounding, NLMEANS_ROUNDING_NEAREST);
    // The tail must be cleared too: nlmeans_denoise_ex refuses settings with a nonzero unknown
    // field, so leftover pattern bytes would make a struct of defaults unusable.
    for (int v : newer.later)
        EXPECT_EQ(v, 0);
}

} // namespace
