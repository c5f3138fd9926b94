// jpeg_tables_test.cpp - a JPEG file's own tables in nlmeans_settings: checked, read as the
// quality's tables when they are those, and followed by the noise model's chroma sampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "image/jpeg_noise_model.h"
#include "nlmeans_image.h"

namespace {

std::vector<std::uint8_t> noisyRamp(int width, int height, int channels, double noise) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(width) * height * channels);
    std::mt19937 rng(7);
    std::normal_distribution<double> n(0.0, noise);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint8_t>(std::clamp(
            70.0 + static_cast<double>(i % (width * channels)) / 3.0 + n(rng), 0.0, 255.0));
    return v;
}

// What the command passes for a file libjpeg wrote at `quality` (colour: Y on table 0 at
// sampling h x v, Cb and Cr on table 1 at 1 x 1).
nlmeans_jpeg_tables tablesOf(const nlmeans::JpegCoding& coding, int components, int h = 2,
                             int v = 2) {
    // The braces set every step to 0, so the slots not filled below stay zero; one of the
    // malformed-table cases counts such a slot on purpose.
    nlmeans_jpeg_tables t{};
    t.table_count = components == 1 ? 1 : 2;
    std::copy(coding.luma.begin(), coding.luma.end(), t.steps[0]);
    std::copy(coding.cb.begin(), coding.cb.end(), t.steps[1]);
    t.components = components;
    for (int c = 0; c < components; ++c) {
        t.table_of[c] = c == 0 ? 0 : 1;
        t.h_sampling[c] = c == 0 ? h : 1;
        t.v_sampling[c] = c == 0 ? v : 1;
    }
    return t;
}

TEST(JpegTables, TheStandardTablesOfAQualityGiveThatQualitysChoice) {
    // Given with jpeg_quality 0, the tables libjpeg makes for a quality give the bytes and the
    // report of that quality given alone, measured or from the table.
    const int w = 97, h = 83;
    for (int channels : {1, 3}) {
        for (int quality : {95, 85, 60}) {
            for (int how : {NLMEANS_CHOICE_MEASURED, NLMEANS_CHOICE_FROM_ESTIMATE}) {
                SCOPED_TRACE(testing::Message()
                             << channels << " channels, quality " << quality << ", choice " << how);
                const std::vector<std::uint8_t> src = noisyRamp(w, h, channels, 6.0);
                std::vector<std::uint8_t> byQuality(src.size()), byTables(src.size());
                nlmeans_settings a = NLMEANS_SETTINGS_INIT;
                a.options.jpeg_quality = quality;
                a.options.threads = 2;
                a.choice = how;
                // The settings hold a pointer to these tables, so t has to outlive the call that
                // reads it.
                const nlmeans_jpeg_tables t =
                    tablesOf(nlmeans::standardJpegCoding(quality), channels == 1 ? 1 : 3);
                // b copies the thread count and the choice from a, which leaves the way the tables
                // arrive as the one difference between the two calls.
                nlmeans_settings b = a;
                b.options.jpeg_quality = 0;
                b.jpeg_tables = &t;
                nlmeans_result ra = NLMEANS_RESULT_INIT, rb = NLMEANS_RESULT_INIT;
                ASSERT_EQ(nlmeans_denoise_ex(src.data(), w * channels, byQuality.data(),
                                             w * channels, w, h, channels, &a, &ra),
                          NLMEANS_OK);
                ASSERT_EQ(nlmeans_denoise_ex(src.data(), w * channels, byTables.data(),
                                             w * channels, w, h, channels, &b, &rb),
                          NLMEANS_OK);
                EXPECT_EQ(byQuality, byTables);
                // Compared without tolerance: both calls should arrive at the same tables and so
                // do the same arithmetic.
                EXPECT_EQ(ra.report.sigma, rb.report.sigma);
                EXPECT_EQ(ra.report.template_size, rb.report.template_size);
                EXPECT_EQ(ra.noise, rb.noise);
                EXPECT_EQ(ra.candidates, rb.candidates);
            }
        }
    }
}

TEST(JpegTables, ATablesShapeChangesTheGreyNoiseModel) {
    // A flat table and the standard one of the same quality number (equal sums of steps)
    // quantise different frequencies: the measured choice must assume different noise.
    const int w = 128, h = 128;
    const std::vector<std::uint8_t> src = noisyRamp(w, h, 1, 5.0);
    const nlmeans::JpegCoding standard = nlmeans::standardJpegCoding(75);
    long sum = 0;
    for (std::uint16_t s : standard.luma)
        sum += s;
    nlmeans::JpegCoding flat = standard;
    // Adding 32, half the divisor, rounds the mean step to nearest: a sum of 100 gives 132 / 64 =
    // 2, where plain division would give 1.
    flat.luma.fill(static_cast<std::uint16_t>((sum + 32) / 64));
    // Rounding the mean shifts the sum a little and could make the table read as another quality.
    // The comparison below needs equal quality numbers, so the test stops here if they differ.
    ASSERT_EQ(nlmeans::qualityOfLumaTable(flat.luma), 75);
    const nlmeans_jpeg_tables t = tablesOf(flat, 1);
    nlmeans_settings byQuality = NLMEANS_SETTINGS_INIT;
    byQuality.options.jpeg_quality = 75;
    // jpeg_quality stays 75 next to the tables, so a noise figure that follows the flat table also
    // shows that the tables take precedence over the number.
    nlmeans_settings byTables = byQuality;
    byTables.jpeg_tables = &t;
    std::vector<std::uint8_t> out(src.size());
    nlmeans_result ra = NLMEANS_RESULT_INIT, rb = NLMEANS_RESULT_INIT;
    ASSERT_EQ(nlmeans_denoise_ex(src.data(), w, out.data(), w, w, h, 1, &byQuality, &ra),
              NLMEANS_OK);
    ASSERT_EQ(nlmeans_denoise_ex(src.data(), w, out.data(), w, w, h, 1, &byTables, &rb),
              NLMEANS_OK);
    // The estimate comes from the same pixels in both calls; once it is equal, a difference in
    // noise can come from the tables alone.
    EXPECT_EQ(ra.report.estimate, rb.report.estimate);
    EXPECT_EQ(ra.noise, nlmeans::noiseBeforeCompression(ra.report.estimate, 1, standard));
    EXPECT_EQ(rb.noise, nlmeans::noiseBeforeCompression(rb.report.estimate, 1, flat));
    EXPECT_NE(ra.noise, rb.noise);
}

TEST(JpegTables, ReducedChromaHidesMoreOfTheNoise) {
    // For one colour estimate, a file that reduced its chroma planes (4:2:2, 4:4:0, 4:2:0, a
    // quarter each way) must have had more noise before than one that kept them (4:4:4).
    for (double estimate : {1.0, 3.0, 8.0}) {
        nlmeans::JpegCoding full = nlmeans::standardJpegCoding(85);
        full.chromaAcross = full.chromaDown = 1;
        const double kept = nlmeans::noiseBeforeCompression(estimate, 3, full);
        EXPECT_GT(kept, estimate);
        // The high hex digit is the reduction across and the low one the reduction down: 0x21 is 2
        // across and 1 down (4:2:2), 0x12 the reverse, 0x44 a quarter each way.
        for (int reduction : {0x21, 0x12, 0x22, 0x44}) {
            SCOPED_TRACE(testing::Message()
                         << "estimate " << estimate << ", " << std::hex << reduction);
            nlmeans::JpegCoding coding = full;
            coding.chromaAcross = reduction >> 4;
            coding.chromaDown = reduction & 15;
            EXPECT_GT(nlmeans::noiseBeforeCompression(estimate, 3, coding), kept);
        }
    }
    // A grey file decoded to RGB has no chroma planes: the grey model.
    nlmeans::JpegCoding grey = nlmeans::standardJpegCoding(85);
    // Three channels with colour off must give exactly what one channel gives, so the flag
    // outweighs the channel count.
    grey.colour = false;
    EXPECT_EQ(nlmeans::noiseBeforeCompression(3.0, 3, grey),
              nlmeans::noiseBeforeCompression(3.0, 1, grey));
}

TEST(JpegTables, MalformedTablesAreRefusedAndNothingIsWritten) {
    const nlmeans_jpeg_tables good = tablesOf(nlmeans::standardJpegCoding(90), 3);
    struct Case {
        const char* what;
        // Captureless lambdas convert to this plain function pointer, so each row of the table can
        // carry its own edit.
        void (*spoil)(nlmeans_jpeg_tables&);
        nlmeans_status expected;
    };
    // The good tables have a count of 2, so the valid indices are 0 and 1: naming table 2 is
    // refused, while counting a third slot of zeros passes because no component uses it. JPEG
    // sampling factors run from 1 to 4, hence 0 and 5 as the nearest bad values.
    const Case cases[] = {
        {"as read", [](nlmeans_jpeg_tables&) {}, NLMEANS_OK},
        {"an unused slot of zeros", [](nlmeans_jpeg_tables& t) { t.table_count = 3; }, NLMEANS_OK},
        {"no tables", [](nlmeans_jpeg_tables& t) { t.table_count = 0; }, NLMEANS_ERROR_JPEG_TABLES},
        {"five tables", [](nlmeans_jpeg_tables& t) { t.table_count = 5; },
         NLMEANS_ERROR_JPEG_TABLES},
        {"two components", [](nlmeans_jpeg_tables& t) { t.components = 2; },
         NLMEANS_ERROR_JPEG_TABLES},
        {"four components", [](nlmeans_jpeg_tables& t) { t.components = 4; },
         NLMEANS_ERROR_JPEG_TABLES},
        {"a table past the count", [](nlmeans_jpeg_tables& t) { t.table_of[2] = 2; },
         NLMEANS_ERROR_JPEG_TABLES},
        {"a negative table", [](nlmeans_jpeg_tables& t) { t.table_of[1] = -1; },
         NLMEANS_ERROR_JPEG_TABLES},
        {"a step of 0 in a used table", [](nlmeans_jpeg_tables& t) { t.steps[1][63] = 0; },
         NLMEANS_ERROR_JPEG_TABLES},
        {"sampling 0", [](nlmeans_jpeg_tables& t) { t.h_sampling[0] = 0; },
         NLMEANS_ERROR_JPEG_TABLES},
        {"sampling 5", [](nlmeans_jpeg_tables& t) { t.v_sampling[2] = 5; },
         NLMEANS_ERROR_JPEG_TABLES},
    };
    const int w = 40, h = 30, channels = 3;
    const std::vector<std::uint8_t> src = noisyRamp(w, h, channels, 8.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nlmeans_jpeg_tables t = good;
        c.spoil(t);
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.jpeg_tables = &t;
        std::vector<std::uint8_t> dst(src.size(), 0xA5);
        EXPECT_EQ(nlmeans_denoise_ex(src.data(), w * channels, dst.data(), w * channels, w, h,
                                     channels, &s, nullptr),
                  c.expected);
        if (c.expected != NLMEANS_OK) {
            // A refused call must leave the caller's buffer as it was; the 0xA5 fill makes stray
            // writes visible.
            EXPECT_EQ(dst, std::vector<std::uint8_t>(src.size(), 0xA5));
            int halo = 0;
            // The halo query takes the same settings without any pixels and has to refuse them
            // with the same status, or a caller could plan tiles for settings that the filter then
            // rejects.
            EXPECT_EQ(nlmeans_tile_halo(&s, channels, 5.0, &halo), c.expected);
        }
    }
    EXPECT_STRNE(nlmeans_status_message(NLMEANS_ERROR_JPEG_TABLES), "unknown status code");
}

} // namespace
