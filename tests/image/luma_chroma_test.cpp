// luma_chroma_test.cpp - NLMEANS_COLOUR_LUMA_CHROMA: the conversions against their formulas for
// every colour, the bytes of the plain reference for every shape, the joint bytes wherever the
// mode is not asked for, refused settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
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

// Starts from the library's initialiser, so fields not named here keep their defaults. A chroma of
// 0 makes the chroma strength follow sigma, and a negative sigma asks for an automatic one.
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
    // The two interleaved buffers take 48 MB each and the luma plane 16 MB. They are reused by the
    // steps below, so the order of those steps matters.
    std::vector<std::uint8_t> rgb(3 * n), ycc(3 * n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The index is the colour: i = 0x123456 gives 0x12, 0x34 and 0x56, the casts dropping the
        // higher bits. Counting to 2^24 therefore visits each colour once.
        rgb[3 * i] = static_cast<std::uint8_t>(i >> 16);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(i);
    }
    // Luma comes out twice, in the plane y and as the first sample of each pixel in ycc, and the
    // loop below checks both copies against the reference.
    nlmeans::splitLumaChroma(rgb.data(), n, ycc.data(), y.data());
    // Mismatches are counted and asserted once, because an assertion per pixel would run 16
    // million times and flood the log on failure.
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
    // Source and destination are the same buffer here, so a conversion that wrote a pixel before
    // it had read all three samples would differ from ycc.
    nlmeans::splitLumaChroma(inPlace.data(), n, inPlace.data(), y.data());
    EXPECT_EQ(inPlace, ycc);

    // From here on y and ycc are overwritten with arbitrary triples, so the comparison with the
    // split result has to come before this loop.
    for (bool centred : {false, true}) {
        SCOPED_TRACE(centred ? "centred" : "as is");
        // Luma from its own plane (the pixels' Y is not read), Cb and Cr from the pixels;
        // the output pixels 4 bytes apart, the fourth byte kept.
        std::vector<std::uint8_t> out(4 * n, 0x77);
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = rgb[3 * i];
            // The complement differs from y[i] for every value (0x10 becomes 0xEF), so a join that
            // took luma from the pixels instead of the plane would be counted as wrong.
            ycc[3 * i] = static_cast<std::uint8_t>(~rgb[3 * i]);
            ycc[3 * i + 1] = rgb[3 * i + 1];
            ycc[3 * i + 2] = rgb[3 * i + 2];
        }
        nlmeans::joinLumaChroma(y.data(), ycc.data(), n, centred, out.data(), 4);
        wrong = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto expected =
                nlmeans_reference::toRgb(y[i], ycc[3 * i + 1], ycc[3 * i + 2], centred);
            // The fourth byte is compared with the 0x77 fill, which catches a join that writes
            // past the three colour samples of a pixel.
            wrong += expected[0] != out[4 * i] || expected[1] != out[4 * i + 1] ||
                     expected[2] != out[4 * i + 2] || out[4 * i + 3] != 0x77;
        }
        EXPECT_EQ(wrong, 0u);
    }
    // Grey stays grey: Cb = Cr = 128, and back to the same level.
    for (int v = 0; v < 256; ++v) {
        // This checks the reference itself, which the library was compared with above: a neutral
        // chroma of 128 must carry grey through both directions without loss.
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

TEST(LumaChroma, SixteenBitConversionsFollowTheFormulas) {
    // Every grey, the colour cube's corners and the samples next to them, and random colours.
    std::vector<std::uint16_t> rgb;
    // The greys go in first and fill the first 3 * 65536 samples; the round-trip check below finds
    // them by that position, so nothing may be inserted ahead of them.
    for (int v = 0; v < 65536; ++v)
        rgb.insert(rgb.end(), {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v),
                               static_cast<std::uint16_t>(v)});
    // Both ends of the range and the two values around its middle, each with a neighbour or as a
    // pair; taken three at a time they give 6 x 6 x 6 = 216 colours.
    const std::uint16_t ends[] = {0, 1, 32767, 32768, 65534, 65535};
    for (std::uint16_t r : ends)
        for (std::uint16_t g : ends)
            for (std::uint16_t b : ends)
                rgb.insert(rgb.end(), {r, g, b});
    std::mt19937 random(16);
    // Adds 2^20 colours, three samples each, the cast keeping the low 16 bits of each draw. All
    // 2^48 colours would be far too many, so these stand for the rest. In total n is 65536 + 216 +
    // 1048576 = 1114328.
    for (int i = 0; i < 3 * (1 << 20); ++i)
        rgb.push_back(static_cast<std::uint16_t>(random()));
    const std::size_t n = rgb.size() / 3;
    std::vector<std::uint16_t> ycc(3 * n), y(n);
    nlmeans::splitLumaChroma(rgb.data(), n, ycc.data(), y.data());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto expected =
            nlmeans_reference::toYCbCr16(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        wrong += expected[0] != y[i] || expected[0] != ycc[3 * i] ||
                 expected[1] != ycc[3 * i + 1] || expected[2] != ycc[3 * i + 2];
    }
    EXPECT_EQ(wrong, 0u);
    // The neutral chroma is 32768 at this depth, the middle of the 16-bit range, as 128 is for
    // bytes.
    for (int v : {0, 1000, 65535}) {
        const auto grey = nlmeans_reference::toYCbCr16(v, v, v);
        EXPECT_EQ(grey[0], v);
        EXPECT_EQ(grey[1], 32768);
        EXPECT_EQ(grey[2], 32768);
    }
    std::vector<std::uint16_t> inPlace = rgb;
    nlmeans::splitLumaChroma(inPlace.data(), n, inPlace.data(), y.data());
    EXPECT_EQ(inPlace, ycc);

    // Back from the unfiltered planes: each sample within one level of the colour it came from
    // (three 16-bit planes cannot hold every colour), greys exactly.
    std::vector<std::uint16_t> back(3 * n);
    // This has to run while y and ycc still hold the split of rgb, since the next loop fills them
    // with other values.
    nlmeans::joinLumaChroma(y.data(), ycc.data(), n, false, back.data(), 3);
    std::size_t far = 0, greysOff = 0;
    for (std::size_t i = 0; i < 3 * n; ++i) {
        // The difference is taken in int, so it can be negative; a sample of 1000 may come back as
        // 999, 1000 or 1001.
        far += std::abs(int{back[i]} - int{rgb[i]}) > 1;
        // The index test limits the stricter, exact check to the greys at the front of rgb.
        greysOff += i < 3 * 65536 && back[i] != rgb[i];
    }
    EXPECT_EQ(far, 0u);
    EXPECT_EQ(greysOff, 0u);

    for (bool centred : {false, true}) {
        SCOPED_TRACE(centred ? "centred" : "as is");
        // Any triple as Y (from its own plane), Cb, Cr; pixels 4 samples apart, the fourth kept.
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = rgb[3 * i];
            // The operator ~ works on a promoted int, so the cast is needed to bring the
            // complement back to 16 bits. As in the 8-bit test it makes the pixels' own luma wrong
            // on purpose.
            ycc[3 * i] = static_cast<std::uint16_t>(~rgb[3 * i]);
            ycc[3 * i + 1] = rgb[3 * i + 1];
            ycc[3 * i + 2] = rgb[3 * i + 2];
        }
        std::vector<std::uint16_t> out(4 * n, 0x7777);
        nlmeans::joinLumaChroma(y.data(), ycc.data(), n, centred, out.data(), 4);
        wrong = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto expected =
                nlmeans_reference::toRgb16(y[i], ycc[3 * i + 1], ycc[3 * i + 2], centred);
            wrong += expected[0] != out[4 * i] || expected[1] != out[4 * i + 1] ||
                     expected[2] != out[4 * i + 2] || out[4 * i + 3] != 0x7777;
        }
        EXPECT_EQ(wrong, 0u);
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

// Spells out a case for the failure trace, since the table rows carry no names of their own.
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
    // The rows include images one pixel wide or high, search windows wider than the image (21 on
    // 17 x 13, 25 on 33 x 12), more threads than some images need, a strength of 0, and automatic
    // strengths with the chroma either following or given.
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        StridedImage src =
            imagetest::stridedImage(static_cast<std::uint32_t>(c.width * 71 + c.height), c.width,
                                    c.height, c.channels, c.padding);
        // Taken before the call, because an in-place run overwrites src and the reference needs
        // the unfiltered pixels.
        const Image plain = imagetest::packed(src);
        const nlmeans_settings s = settingsFor(c.sigma, c.tws, c.sws, c.threads,
                                               NLMEANS_COLOUR_LUMA_CHROMA, c.chroma, c.rounding);
        // Copying src gives dst the same stride and padding. When the call is not in place the
        // bytes are then replaced by 0x5A, so leftovers of the source cannot pass for output.
        StridedImage dst = src;
        if (!c.inPlace)
            std::fill(dst.bytes.begin(), dst.bytes.end(), 0x5A);
        // Keeps the output buffer as it was before filtering, for the padding check; in an
        // in-place run it is also the surviving copy of the source.
        const StridedImage before = dst;
        nlmeans_result r = NLMEANS_RESULT_INIT;
        ASSERT_EQ(nlmeans_denoise_ex(src.data(), src.stride, c.inPlace ? src.data() : dst.data(),
                                     src.stride, c.width, c.height, c.channels, &s, &r),
                  NLMEANS_OK);
        StridedImage& out = c.inPlace ? src : dst;
        EXPECT_EQ(r.colour_mode, NLMEANS_COLOUR_LUMA_CHROMA);
        if (c.sigma >= 0)
            EXPECT_EQ(r.report.sigma, c.sigma);
        // With sigma 12 and chroma 30 the call must report 30; with sigma 10 and chroma 0 it must
        // report 10. For an automatic sigma the chroma follows the value the call settled on.
        EXPECT_EQ(r.chroma_sigma, c.chroma > 0 ? c.chroma : r.report.sigma);
        const Image result = imagetest::packed(out);
        // The reference runs with the strengths the call reported, not those of the case, so
        // automatic rows can be checked byte for byte as well.
        EXPECT_EQ(result.bytes,
                  imagetest::lumaChromaResult(plain, c.tws, c.sws, r.report.sigma, r.chroma_sigma,
                                              c.rounding == NLMEANS_ROUNDING_NEAREST)
                      .bytes);
        EXPECT_TRUE(imagetest::samePadding(out, before)); // padding between rows untouched
        if (c.sigma < 0) {
            // What an automatic call reports gives its bytes again as explicit settings.
            const Image original = imagetest::packed(c.inPlace ? before : src);
            // The second run has both strengths explicit and tightly packed rows, so equal bytes
            // also show that the stride does not influence the result.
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

// A colour picture of 16-bit samples over the whole range: smooth shading, saturated patches
// (pure red and blue reach the chroma's clip), noise; alpha a pattern of its own.
nlmeans_reference::Image16 colourPicture16(int width, int height, int channels,
                                           std::uint32_t seed) {
    nlmeans_reference::Image16 image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 2500.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                // For example, the second channel halfway across on row 10 starts from 8000 +
                // 25000 + 3000 - 7000 = 29000 before noise.
                double v = 8000.0 + 50000.0 * x / width + 3000.0 * ch - 700.0 * y;
                // The patch covers the top left quarter of the width and third of the height, with
                // red on even rows and blue on odd ones. For a width under 4 or a height under 3
                // it is empty.
                if (x < width / 4 && y < height / 3)
                    v = ch == (y % 2 == 0 ? 0 : 2) ? 65535.0 : 0.0;
                v += noise(random);
                // Alpha replaces the value after the noise was added, so it is exact: x = 10, y =
                // 5 gives 9770 + 655 = 10425. A filter that mixed alpha with colour would disturb
                // this pattern.
                if (ch == 3)
                    v = (x * 977 + y * 131) % 65536;
                image.samples.push_back(
                    static_cast<std::uint16_t>(std::clamp(std::round(v), 0.0, 65535.0)));
            }
    return image;
}

struct DeepCase {
    int width, height, channels, paddingSamples;
    int tws, sws;
    double sigma, chroma; // 16-bit levels (floats: over 65535); sigma < 0: automatic
    int threads;
    bool inPlace;
    int rounding;
    int sampleType;
};

// 16-bit and float colour images against the plain 16-bit reference of the mode; floats are
// their levels (as nlmeans_denoise_ex maps them) with the strengths times 65535.
TEST(LumaChroma, DeepSamplesGiveThePlainReference) {
    // Rows with sizes 0 / 0 leave the template and search sizes to the call; the reference later
    // takes them from the report.
    const DeepCase cases[] = {
        {1, 1, 3, 0, 3, 5, 3000, 0, 1, false, NLMEANS_ROUNDING_NEAREST, NLMEANS_SAMPLE_UINT16},
        {13, 1, 4, 1, 1, 3, 900, 5000, 2, false, NLMEANS_ROUNDING_TRUNCATE, NLMEANS_SAMPLE_UINT16},
        {23, 19, 3, 3, 3, 11, 4000, 0, 3, true, NLMEANS_ROUNDING_NEAREST, NLMEANS_SAMPLE_UINT16},
        {37, 31, 4, 0, 5, 13, 6500, 9000, 4, false, NLMEANS_ROUNDING_TRUNCATE,
         NLMEANS_SAMPLE_UINT16},
        {41, 35, 3, 2, 0, 0, -1, 0, 5, false, NLMEANS_ROUNDING_NEAREST, NLMEANS_SAMPLE_UINT16},
        {29, 27, 4, 1, 0, 0, -1, 3000, 2, true, NLMEANS_ROUNDING_TRUNCATE, NLMEANS_SAMPLE_UINT16},
        {33, 26, 3, 1, 3, 9, 0.06, 0, 3, false, NLMEANS_ROUNDING_NEAREST, NLMEANS_SAMPLE_FLOAT32},
        {27, 30, 4, 0, 5, 11, 0.04, 0.1, 2, true, NLMEANS_ROUNDING_TRUNCATE,
         NLMEANS_SAMPLE_FLOAT32},
        {35, 29, 3, 2, 0, 0, -1, 0, 4, false, NLMEANS_ROUNDING_NEAREST, NLMEANS_SAMPLE_FLOAT32},
    };
    for (const DeepCase& c : cases) {
        const bool floats = c.sampleType == NLMEANS_SAMPLE_FLOAT32;
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << "x" << c.channels << " " << c.tws << "/"
                     << c.sws << " sigma " << c.sigma << " chroma " << c.chroma
                     << (floats ? " float" : " uint16") << (c.inPlace ? " in place" : "")
                     << (c.rounding == NLMEANS_ROUNDING_TRUNCATE ? " truncated" : " rounded"));
        nlmeans_reference::Image16 levels = colourPicture16(
            c.width, c.height, c.channels, static_cast<std::uint32_t>(c.width * 7 + c.height));
        // The samples as given, rows padded: 16-bit levels, or floats (some beyond [0, 1] or NaN,
        // which the mapping clips; alpha floats are copied as they are).
        const int sampleBytes = floats ? 4 : 2;
        const std::size_t row = static_cast<std::size_t>(c.width) * c.channels;
        // The stride is in bytes while the padding is in samples: 23 pixels of 3 channels with 3
        // samples of padding make (69 + 3) * 2 = 144 bytes for 16-bit samples.
        const std::ptrdiff_t stride =
            static_cast<std::ptrdiff_t>(row + c.paddingSamples) * sampleBytes;
        std::vector<std::uint8_t> src(static_cast<std::size_t>(stride) * c.height, 0xA5);
        for (int y = 0; y < c.height; ++y)
            for (std::size_t i = 0; i < row; ++i) {
                // A reference, not a copy: the NaN branch below changes the level that the
                // expected picture is computed from.
                std::uint16_t& level = levels.samples[row * y + i];
                std::uint8_t* at = &src[static_cast<std::size_t>(y * stride) + i * sampleBytes];
                if (!floats) {
                    std::memcpy(at, &level, 2);
                    continue;
                }
                // Dividing a level by 65535 is the inverse of the mapping the reference relies on,
                // so an ordinary float stands for exactly the level it was made from.
                float f = static_cast<float>(level / 65535.0);
                if (i % static_cast<std::size_t>(c.channels) < 3) {
                    // The out-of-range values are put where the level is already at that end of
                    // the range: -0.25 clips to 0 and 1.5 to 65535, so the reference needs no
                    // change. A NaN can land on any level and counts as 0, which is why that
                    // branch also sets level.
                    if (level == 0 && i % 2)
                        f = -0.25f;
                    else if (level == 65535 && i % 2)
                        f = 1.5f;
                    else if (i % 101 == 7)
                        f = std::nanf(""), level = 0;
                }
                // The samples live in a byte vector, so they are copied in and out with memcpy and
                // never accessed through a float pointer.
                std::memcpy(at, &f, 4);
            }
        nlmeans_settings s = settingsFor(c.sigma, c.tws, c.sws, c.threads,
                                         NLMEANS_COLOUR_LUMA_CHROMA, c.chroma, c.rounding);
        s.sample_type = c.sampleType;
        // The alpha check needs the floats as they came in, and an in-place run destroys src.
        const std::vector<std::uint8_t> given = src;
        std::vector<std::uint8_t> dst =
            c.inPlace ? src : std::vector<std::uint8_t>(src.size(), 0x5A);
        const std::vector<std::uint8_t> padding = dst;
        nlmeans_result r = NLMEANS_RESULT_INIT;
        ASSERT_EQ(nlmeans_denoise_ex(src.data(), stride, c.inPlace ? src.data() : dst.data(),
                                     stride, c.width, c.height, c.channels, &s, &r),
                  NLMEANS_OK);
        const std::vector<std::uint8_t>& out = c.inPlace ? src : dst;
        EXPECT_EQ(r.colour_mode, NLMEANS_COLOUR_LUMA_CHROMA);
        EXPECT_EQ(r.chroma_sigma, c.chroma > 0 ? c.chroma : r.report.sigma);
        // Float strengths are over the range 0 to 1, the reference's over levels: a sigma of 0.06
        // becomes 0.06 * 65535 = 3932.1.
        const double unit = floats ? 65535.0 : 1.0;
        const nlmeans_reference::Image16 expected = imagetest::lumaChromaResult16(
            levels, r.report.template_size, r.report.search_size, r.report.sigma * unit,
            r.chroma_sigma * unit, c.rounding == NLMEANS_ROUNDING_NEAREST);
        std::size_t wrong = 0, paddingChanged = 0;
        for (int y = 0; y < c.height; ++y) {
            const std::size_t first = static_cast<std::size_t>(y * stride);
            for (std::size_t i = 0; i < row; ++i) {
                const std::uint8_t* at = &out[first + i * sampleBytes];
                const std::uint16_t e = expected.samples[row * y + i];
                if (!floats) {
                    std::uint16_t v;
                    std::memcpy(&v, at, 2);
                    wrong += v != e;
                    continue;
                }
                float want = static_cast<float>(e / 65535.0);
                // Alpha must not pass through a 16-bit level, which could change its low bits, so
                // the original four bytes are the expected ones.
                if (i % static_cast<std::size_t>(c.channels) == 3) // alpha, as it came in
                    std::memcpy(&want, &given[first + i * 4], 4);
                // Floats are compared as bytes, so the output has to match to the last bit.
                wrong += std::memcmp(at, &want, 4) != 0;
            }
            // Covers the bytes from the end of the pixels to the stride; for a case without
            // padding the loop does not run.
            for (std::size_t b = row * sampleBytes; b < static_cast<std::size_t>(stride); ++b)
                paddingChanged += out[first + b] != padding[first + b];
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(paddingChanged, 0u);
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
            // The plain entry point has no colour mode, so its bytes serve as the baseline for
            // each mode below.
            ASSERT_EQ(nlmeans_denoise(src.data(), src.stride, first.data(), src.stride, 29, 23,
                                      channels, &o, nullptr),
                      NLMEANS_OK);
            std::vector<int> modes = {NLMEANS_COLOUR_AUTO, NLMEANS_COLOUR_JOINT};
            // One or two channels hold no colour to split, so asking for luma and chroma must fall
            // back to the joint filter there.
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
                // The result names the mode that was used, so the automatic mode reads as joint
                // here, and the chroma strength reads as 0 although 30 was given.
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
    // The last row uses a mode that ignores the chroma strength: an unused strength is still
    // checked, so -0.5 is refused where 30 was accepted in the test above.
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
        // After a refusal no filter mode may be reported, so the field has to read as the
        // automatic value.
        EXPECT_EQ(r.colour_mode, NLMEANS_COLOUR_AUTO);
    }
    EXPECT_STRNE(nlmeans_status_message(NLMEANS_ERROR_COLOUR_MODE), "unknown status code");
}

TEST(LumaChroma, OutOfMemoryIsReported) {
    const StridedImage src = imagetest::stridedImage(8, 40, 30, 4, 0);
    // The failure point moves back one step per round, so different allocations of the same call
    // are the one that fails. A single thread keeps their order the same from run to run.
    for (int after : {0, 1, 2, 3, 4}) {
        StridedImage dst = src;
        // Strengths no other test uses, so their tables are not cached yet.
        const nlmeans_settings s =
            settingsFor(23.25 + after, 3, 7, 1, NLMEANS_COLOUR_LUMA_CHROMA, 31.75 + after);
        nlmeans::failAllocationAfter(after);
        const nlmeans_status st = nlmeans_denoise_ex(src.data(), src.stride, dst.data(), dst.stride,
                                                     40, 30, 4, &s, nullptr);
        // Reset before the assertion, so that the failure does not stay armed for later code or
        // for other tests.
        nlmeans::failAllocationAfter(-1);
        EXPECT_EQ(st, NLMEANS_ERROR_OUT_OF_MEMORY) << after;
    }
}

} // namespace
