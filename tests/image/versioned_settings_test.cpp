// versioned_settings_test.cpp - nlmeans_denoise_ex: 1.0's bytes and report for 1.0's
// settings, and the struct sizes of older and newer callers.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "image_test_support.h"
#include "nlmeans_image.h"

namespace {

using imagetest::StridedImage;

// A settings struct as a caller built against a newer header would pass it: the 1.1 struct
// followed by fields this library does not know.
struct NewerSettings {
    nlmeans_settings known;
    int later[4];
};

TEST(VersionedSettings, GiveTheBytesAndReportOfTheFirstEntry) {
    const StridedImage src = imagetest::stridedImage(11, 37, 23, 3, 5);
    const double sigmas[] = {-1.0, 9.0};
    for (double sigma : sigmas) {
        SCOPED_TRACE(sigma);
        nlmeans_options o;
        nlmeans_options_init(&o);
        o.sigma = sigma;
        o.threads = 2;
        StridedImage first = src, second = src;
        nlmeans_report r1{};
        ASSERT_EQ(
            nlmeans_denoise(src.data(), src.stride, first.data(), src.stride, 37, 23, 3, &o, &r1),
            NLMEANS_OK);
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.options = o;
        nlmeans_result r2 = NLMEANS_RESULT_INIT;
        ASSERT_EQ(nlmeans_denoise_ex(src.data(), src.stride, second.data(), src.stride, 37, 23, 3,
                                     &s, &r2),
                  NLMEANS_OK);
        EXPECT_EQ(first.bytes, second.bytes);
        EXPECT_EQ(r2.size, sizeof(nlmeans_result));
        EXPECT_EQ(r1.sigma, r2.report.sigma);
        EXPECT_EQ(r1.template_size, r2.report.template_size);
        EXPECT_EQ(r1.search_size, r2.report.search_size);
    }
}

TEST(VersionedSettings, NullSettingsAreTheDefaults) {
    const StridedImage src = imagetest::stridedImage(12, 19, 17, 1, 0);
    StridedImage first = src, second = src;
    ASSERT_EQ(nlmeans_denoise(src.data(), src.stride, first.data(), src.stride, 19, 17, 1, nullptr,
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
    const std::size_t known = sizeof(nlmeans_settings);
    const Case cases[] = {
        {"this header's sizes", known, 0, sizeof(nlmeans_result), NLMEANS_OK},
        {"newer settings, unknown fields zero", sizeof(NewerSettings), 0, sizeof(nlmeans_result),
         NLMEANS_OK},
        {"newer settings asking for what this library lacks", sizeof(NewerSettings), 1,
         sizeof(nlmeans_result), NLMEANS_ERROR_STRUCT_SIZE},
        {"settings smaller than the first version", known - 1, 0, sizeof(nlmeans_result),
         NLMEANS_ERROR_STRUCT_SIZE},
        {"settings size zero", 0, 0, sizeof(nlmeans_result), NLMEANS_ERROR_STRUCT_SIZE},
        {"result smaller than the first version", known, 0, sizeof(nlmeans_result) - 1,
         NLMEANS_ERROR_STRUCT_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewerSettings s{};
        s.known = NLMEANS_SETTINGS_INIT;
        s.known.size = c.settingsSize;
        s.known.options.sigma = 6.0;
        s.known.options.threads = 1;
        s.later[2] = c.laterField;
        nlmeans_result r = NLMEANS_RESULT_INIT;
        r.size = c.resultSize;
        StridedImage out = src;
        std::memset(out.data(), 0xA5, out.bytes.size());
        const StridedImage untouched = out;
        ASSERT_EQ(nlmeans_denoise_ex(src.data(), src.stride, out.data(), src.stride, 9, 8, 1,
                                     &s.known, &r),
                  c.expected);
        if (c.expected != NLMEANS_OK) {
            EXPECT_EQ(out.bytes, untouched.bytes);
            EXPECT_EQ(r.report.template_size, 0);
        } else {
            EXPECT_EQ(r.report.sigma, 6.0);
            EXPECT_NE(out.bytes, untouched.bytes);
        }
    }
}

TEST(VersionedSettings, DefaultsFillWhatTheCallerHas) {
    EXPECT_EQ(nlmeans_settings_defaults(nullptr, sizeof(nlmeans_settings)),
              NLMEANS_ERROR_NULL_POINTER);
    nlmeans_settings small;
    std::memset(&small, 0x5A, sizeof small);
    EXPECT_EQ(nlmeans_settings_defaults(&small, sizeof small - 1), NLMEANS_ERROR_STRUCT_SIZE);
    EXPECT_EQ(small.size, static_cast<std::size_t>(0x5A5A5A5A5A5A5A5AULL));

    NewerSettings newer;
    std::memset(&newer, 0x5A, sizeof newer);
    ASSERT_EQ(nlmeans_settings_defaults(&newer.known, sizeof newer), NLMEANS_OK);
    const nlmeans_settings expected = NLMEANS_SETTINGS_INIT;
    EXPECT_EQ(newer.known.size, sizeof newer);
    EXPECT_EQ(newer.known.options.sigma, expected.options.sigma);
    EXPECT_EQ(newer.known.options.template_size, 0);
    EXPECT_EQ(newer.known.options.progress, nullptr);
    for (int v : newer.later)
        EXPECT_EQ(v, 0);
}

} // namespace
