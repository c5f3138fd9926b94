// tile_test.cpp - nlmeans_denoise_tile: any split of an image into tiles, each denoised from
// its own copy of the region and its halo, gives the whole image's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "image_test_support.h"
#include "nlmeans_image.h"

namespace {

using imagetest::StridedImage;

// Checks the tile interface of the denoiser against the whole-image call, which serves as the
// expected answer. The split test denoises an image once, cuts it at sorted random positions,
// copies each tile's region plus halo into a separate buffer and compares the tile's output rows
// with the same rows of the whole result. Tiles have to use the whole image's noise estimate, so
// that estimate is measured first and handed to the halo query and to each tile. Further tests
// cover refused arguments, which must leave the output untouched, and the measured choice of
// parameters, rebuilt from a stack of crops and then given to a tile.
struct SplitCase {
    const char* what;
    int width, height, channels;
    double sigma; // negative: automatic, from the whole image's estimate
    // Zeros stand only in rows with an automatic sigma. The sizes actually used are then read from
    // the whole call's report, not from this table.
    int templateSize, searchSize;
    int cutsX, cutsY; // random cuts along each axis, besides the one-pixel edge tiles
    // These two come last and have defaults, so that the 8-bit rows with the automatic colour mode
    // can leave them out.
    int colourMode = NLMEANS_COLOUR_AUTO;
    int sampleType = NLMEANS_SAMPLE_UINT8;
};

// An image of any sample type, rows padded by a few samples.
struct Raster {
    int width = 0, height = 0, channels = 0, sampleBytes = 1;
    // In bytes, padding included, whatever the sample type.
    std::ptrdiff_t stride = 0;
    std::vector<std::uint8_t> bytes;
    // Takes x in pixels and returns a byte address. In a 16-bit RGBA raster, x = 3 lies 3 * 4 * 2
    // = 24 bytes into the row.
    const std::uint8_t* at(int x, int y) const {
        return bytes.data() + y * stride + static_cast<std::ptrdiff_t>(x) * channels * sampleBytes;
    }
    // The bytes that hold samples, without the padding, so copies and comparisons of this length
    // leave the padding alone.
    std::size_t rowBytes(int pixels) const {
        return static_cast<std::size_t>(pixels) * channels * sampleBytes;
    }
};

// Anything that is neither 8-bit nor 16-bit counts as four bytes, which fits the float rows of the
// table.
int bytesOf(int sampleType) {
    return sampleType == NLMEANS_SAMPLE_UINT8 ? 1 : sampleType == NLMEANS_SAMPLE_UINT16 ? 2 : 4;
}

// Padding is counted in samples, not bytes: 26 RGBA pixels of 16 bits with a padding of 2 give a
// stride of 26 * 4 * 2 + 2 * 2 = 212 bytes. Keeping it a whole number of samples keeps each row
// start a multiple of the sample size from the buffer's start. The fill gives the padding a known
// value too.
Raster emptyRaster(int width, int height, int channels, int sampleType, int padding) {
    Raster r;
    r.width = width;
    r.height = height;
    r.channels = channels;
    r.sampleBytes = bytesOf(sampleType);
    r.stride = static_cast<std::ptrdiff_t>(r.rowBytes(width)) + padding * r.sampleBytes;
    r.bytes.assign(static_cast<std::size_t>(r.stride) * height, 0x5A);
    return r;
}

// 8-bit: random samples. 16-bit and float: a ramp with noise that reaches both ends of the
// range (float also beyond them, and NaN), so that clipping and the mapping onto levels count.
Raster testImage(std::uint32_t seed, int width, int height, int channels, int sampleType) {
    Raster r = emptyRaster(width, height, channels, sampleType, 2);
    if (sampleType == NLMEANS_SAMPLE_UINT8) {
        const StridedImage image = imagetest::stridedImage(seed, width, height, channels, 2);
        // Copied row by row, since the source has a stride of its own; only the samples are taken.
        for (int y = 0; y < height; ++y)
            std::memcpy(&r.bytes[static_cast<std::size_t>(y * r.stride)],
                        image.data() + y * image.stride, r.rowBytes(width));
        return r;
    }
    // The seed comes from the caller, so a failing case can be run again on the same pixels.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.06);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * channels; ++i) {
            // The integer division i / channels is the pixel's x, so all channels of a pixel share
            // the ramp and differ only by noise. The ramp runs from 0.15 to 0.85; its ends are 2.5
            // standard deviations (0.15 / 0.06) from 0 and 1, which noise crosses now and then.
            // The max keeps a one-column image from dividing by zero.
            const double v = 0.15 + 0.7 * (i / channels) / std::max(1, width - 1) + noise(random);
            std::uint8_t* p = &r.bytes[static_cast<std::size_t>(y * r.stride) +
                                       static_cast<std::size_t>(i) * r.sampleBytes];
            if (sampleType == NLMEANS_SAMPLE_UINT16) {
                // The clamp has to come before the cast: converting a double outside the range of
                // uint16_t is undefined behaviour.
                const auto level =
                    static_cast<std::uint16_t>(std::clamp(v * 65535.0, 0.0, 65535.0));
                // memcpy writes the sample through the byte buffer without relying on a cast
                // pointer's alignment or type.
                std::memcpy(p, &level, 2);
            } else {
                // About one sample in 97 becomes NaN. The others are not clamped, so values below
                // 0 and above 1 stay in the image.
                const float f = random() % 97 == 0 ? std::nanf("") : static_cast<float>(v);
                std::memcpy(p, &f, 4);
            }
        }
    return r;
}

// Cut positions along a side of n pixels: random ones, and one pixel from each edge.
std::vector<int> cutsAlong(int n, int cuts, std::mt19937& random) {
    // A set sorts the cuts and drops duplicates, so neighbouring entries differ and no tile is
    // empty. For n = 9 it starts as 0, 1, 8, 9, and the random cuts fall among 1 to 8.
    std::set<int> at = {0, n};
    // With n of 1 or 2 the edge cuts would add nothing new or coincide with each other, so such a
    // side is cut only by the loop below, if at all.
    if (n > 2) {
        at.insert(1);
        at.insert(n - 1);
    }
    // A side of one pixel has no inner position, and uniform_int_distribution(1, 0) would break
    // that class's precondition that the lower bound not exceed the upper.
    for (int i = 0; i < cuts && n > 1; ++i)
        at.insert(std::uniform_int_distribution<int>(1, n - 1)(random));
    return std::vector<int>(at.begin(), at.end());
}

// The tile's source: the region grown by the halo, clipped, in a buffer of its own (so that a
// read outside it is a read outside the allocation), rows padded.
Raster tileSource(const Raster& image, int x0, int y0, int x1, int y1, int sampleType) {
    // The bounds are half open: x1 and y1 are the first column and row outside. The padding of 3
    // differs from the image's 2, so a tile call that took the stride from anywhere but its
    // argument would read shifted rows.
    Raster s = emptyRaster(x1 - x0, y1 - y0, image.channels, sampleType, 3);
    for (int y = 0; y < s.height; ++y)
        std::memcpy(&s.bytes[static_cast<std::size_t>(y * s.stride)], image.at(x0, y0 + y),
                    s.rowBytes(s.width));
    return s;
}

// Each row of kSplits becomes one test of this suite.
class TileSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TileSplits, GiveTheWholeImageBytes) {
    const SplitCase& c = GetParam();
    // The seed depends only on the size (61 x 47 gives 61 * 131 + 47 = 8038), so the image does
    // not change when rows of the table are moved.
    const Raster image = testImage(static_cast<std::uint32_t>(c.width * 131 + c.height), c.width,
                                   c.height, c.channels, c.sampleType);
    nlmeans_settings settings = NLMEANS_SETTINGS_INIT;
    settings.options.sigma = c.sigma;
    settings.options.template_size = c.templateSize;
    settings.options.search_size = c.searchSize;
    settings.options.threads = 3;
    settings.colour_mode = c.colourMode;
    settings.sample_type = c.sampleType;
    // A tile sees only its region, so an automatic sigma is chosen from the estimate alone.
    settings.choice = NLMEANS_CHOICE_FROM_ESTIMATE;
    // A copy of the image, for its size and stride; the call below overwrites the samples.
    Raster whole = image;
    nlmeans_result wholeResult = NLMEANS_RESULT_INIT;
    ASSERT_EQ(nlmeans_denoise_ex(image.bytes.data(), image.stride, whole.bytes.data(), whole.stride,
                                 c.width, c.height, c.channels, &settings, &wholeResult),
              NLMEANS_OK);
    // Stays negative, meaning no estimate, when sigma is given; the halo query and the tiles must
    // accept that. For an automatic sigma it has to be measured on the whole image, because an
    // estimate from a tile's own pixels could lead to another sigma and other windows.
    double estimate = -1.0;
    if (c.sigma < 0.0)
        ASSERT_EQ(nlmeans_estimate_noise_ex(image.bytes.data(), image.stride, c.width, c.height,
                                            c.channels, c.sampleType, 1, &estimate),
                  NLMEANS_OK);
    int halo = 0;
    ASSERT_EQ(nlmeans_tile_halo(&settings, c.channels, estimate, &halo), NLMEANS_OK);
    // Half the search window, one more pixel, and half the template, in integer division: 17 / 2 +
    // 1 + 5 / 2 = 8 + 1 + 2 = 11. The sizes come from the report, so the check also holds where
    // the library chose them.
    EXPECT_EQ(halo, wholeResult.report.search_size / 2 + 1 + wholeResult.report.template_size / 2);

    // One generator serves both axes, so the cuts along y depend on how many numbers the cuts
    // along x drew. Swapping the two calls changes the tiles of every case with random cuts.
    std::mt19937 random(static_cast<std::uint32_t>(c.width * 7 + c.height * 3 + c.channels));
    const std::vector<int> xs = cutsAlong(c.width, c.cutsX, random);
    const std::vector<int> ys = cutsAlong(c.height, c.cutsY, random);
    // Each pair of neighbouring cuts bounds one tile, and since the cuts include 0 and the full
    // length, the tiles cover each pixel exactly once.
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            nlmeans_tile t = NLMEANS_TILE_INIT;
            t.image_width = c.width;
            t.image_height = c.height;
            // Position and size are in the whole image's coordinates and leave the halo out; the
            // source buffer below is what carries it.
            t.x = xs[i];
            t.y = ys[j];
            t.width = xs[i + 1] - xs[i];
            t.height = ys[j + 1] - ys[j];
            t.noise_estimate = estimate;
            t.sample_type = c.sampleType;
            SCOPED_TRACE(testing::Message()
                         << "tile " << t.x << "," << t.y << " " << t.width << "x" << t.height);
            // The halo is cut off at the image's borders. With a halo of 11 and a width of 61, the
            // one-pixel tile at x = 60 gets columns 49 to 60, twelve in all. When the image is
            // narrower than the halo, each tile's source spans the full width.
            const Raster source =
                tileSource(image, std::max(0, t.x - halo), std::max(0, t.y - halo),
                           std::min(c.width, t.x + t.width + halo),
                           std::min(c.height, t.y + t.height + halo), c.sampleType);
            // Holds the region without its halo, with yet another padding, so source and output
            // strides are independent.
            Raster out = emptyRaster(t.width, t.height, c.channels, c.sampleType, 1);
            nlmeans_result r = NLMEANS_RESULT_INIT;
            ASSERT_EQ(nlmeans_denoise_tile(source.bytes.data(), source.stride, out.bytes.data(),
                                           out.stride, c.channels, &t, &settings, &r),
                      NLMEANS_OK);
            // Compared exactly, not within a tolerance: the tile must arrive at the very
            // parameters of the whole call. A mismatch here explains differing bytes below.
            EXPECT_EQ(r.report.sigma, wholeResult.report.sigma);
            EXPECT_EQ(r.report.template_size, wholeResult.report.template_size);
            EXPECT_EQ(r.report.search_size, wholeResult.report.search_size);
            EXPECT_EQ(r.colour_mode, wholeResult.colour_mode);
            // Only samples are compared, as the two rasters are padded differently. Comparing
            // bytes also lets NaN samples match, which they would not do as floats.
            for (int y = 0; y < t.height; ++y)
                ASSERT_EQ(0,
                          std::memcmp(out.at(0, y), whole.at(t.x, t.y + y), out.rowBytes(t.width)))
                    << "row " << t.y + y;
        }
    }
}

// Halos of 11 (5/17), 14 (7/21) and 4 (3/5): tiles from one pixel up to several halos wide,
// images narrower than a halo, and every channel count (alpha copied from the region).
const SplitCase kSplits[] = {
    {"grey given", 61, 47, 1, 12.0, 5, 17, 5, 4},
    {"grey automatic", 53, 71, 1, -1.0, 0, 0, 6, 3},
    {"colour given", 45, 38, 3, 20.0, 7, 21, 4, 4},
    {"colour automatic", 40, 33, 3, -1.0, 0, 0, 3, 5},
    {"grey alpha", 29, 31, 2, 15.0, 3, 5, 6, 6},
    {"rgba automatic", 27, 25, 4, -1.0, 0, 0, 3, 3},
    {"narrower than the halo", 9, 13, 1, 10.0, 5, 17, 3, 4},
    {"a few pixels", 3, 2, 3, 30.0, 3, 11, 2, 1},
    {"one row", 37, 1, 1, 8.0, 5, 9, 5, 0},
    {"luma chroma given", 43, 37, 3, 20.0, 5, 13, 4, 4, NLMEANS_COLOUR_LUMA_CHROMA},
    {"rgba luma chroma automatic", 31, 29, 4, -1.0, 0, 0, 3, 3, NLMEANS_COLOUR_LUMA_CHROMA},
    // Sigma in the image's units: 16-bit levels, or floats.
    {"uint16 grey given", 47, 41, 1, 3000.0, 5, 17, 5, 4, NLMEANS_COLOUR_AUTO,
     NLMEANS_SAMPLE_UINT16},
    {"uint16 grey automatic", 41, 46, 1, -1.0, 0, 0, 4, 4, NLMEANS_COLOUR_AUTO,
     NLMEANS_SAMPLE_UINT16},
    {"uint16 colour automatic", 39, 35, 3, -1.0, 0, 0, 4, 3, NLMEANS_COLOUR_AUTO,
     NLMEANS_SAMPLE_UINT16},
    {"uint16 rgba automatic", 26, 23, 4, -1.0, 0, 0, 3, 3, NLMEANS_COLOUR_AUTO,
     NLMEANS_SAMPLE_UINT16},
    {"uint16 one column", 1, 30, 1, 900.0, 3, 7, 0, 4, NLMEANS_COLOUR_AUTO, NLMEANS_SAMPLE_UINT16},
    {"float grey automatic", 44, 37, 1, -1.0, 0, 0, 4, 4, NLMEANS_COLOUR_AUTO,
     NLMEANS_SAMPLE_FLOAT32},
    {"float grey alpha given", 31, 27, 2, 0.05, 3, 9, 4, 3, NLMEANS_COLOUR_AUTO,
     NLMEANS_SAMPLE_FLOAT32},
    {"float colour given", 33, 29, 3, 0.08, 5, 13, 3, 4, NLMEANS_COLOUR_AUTO,
     NLMEANS_SAMPLE_FLOAT32},
    {"float rgba automatic", 24, 21, 4, -1.0, 0, 0, 3, 2, NLMEANS_COLOUR_AUTO,
     NLMEANS_SAMPLE_FLOAT32},
};

// Test names may hold only letters, digits and underscores and must be unique, so "grey given"
// becomes "grey_given". A new row's text needs to keep to letters, digits and spaces.
INSTANTIATE_TEST_SUITE_P(Table, TileSplits, ::testing::ValuesIn(kSplits), [](const auto& info) {
    std::string name = info.param.what;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

TEST(TileArguments, AreRefusedBeforeAnythingIsWritten) {
    const StridedImage image = imagetest::stridedImage(5, 20, 20, 1, 0);
    // 20 x 20 samples of one byte, filled with a marker value that shows whether a refused call
    // wrote anything.
    std::vector<std::uint8_t> out(400, 0x77);
    // Varies only the region within a 20 x 20 image; the sample type and the noise estimate keep
    // their initial values.
    auto tile = [](int x, int y, int w, int h) {
        nlmeans_tile t = NLMEANS_TILE_INIT;
        t.image_width = 20;
        t.image_height = 20;
        t.x = x;
        t.y = y;
        t.width = w;
        t.height = h;
        return t;
    };
    // With sigma given, no estimate is needed, so each case that uses it fails for the reason it
    // names.
    nlmeans_settings given = NLMEANS_SETTINGS_INIT;
    given.options.sigma = 10.0;
    const nlmeans_settings automatic = NLMEANS_SETTINGS_INIT;
    nlmeans_tile noImage = tile(0, 0, 4, 4);
    noImage.image_height = 0;
    nlmeans_tile tooSmall = tile(0, 0, 20, 20);
    // Claims a struct no larger than a single size_t, which cannot hold the fields of a tile.
    tooSmall.size = sizeof(size_t);
    nlmeans_settings given16 = given;
    given16.sample_type = NLMEANS_SAMPLE_UINT16;
    nlmeans_tile tile16 = tile(0, 0, 4, 4);
    tile16.sample_type = NLMEANS_SAMPLE_UINT16;
    struct Case {
        const char* what;
        nlmeans_tile t;
        const nlmeans_settings* settings;
        const void* src;
        int channels;
        nlmeans_status expected;
        // One row of 20 8-bit samples; only the last case, with 16-bit samples, overrides it.
        std::ptrdiff_t srcStride = 20;
    };
    // The regions sit just past what is allowed: 15 + 6 = 21 exceeds the width of 20. The tile
    // with no image also reaches below a height of 0, so its expected status shows that the image
    // size is judged before the region. In the last case the stride of 40 is exactly 20 samples of
    // two bytes, which leaves the shifted address as the only fault.
    const Case cases[] = {
        {"past the right edge", tile(15, 0, 6, 4), &given, image.data(), 1, NLMEANS_ERROR_TILE},
        {"negative y", tile(0, -1, 4, 4), &given, image.data(), 1, NLMEANS_ERROR_TILE},
        {"empty region", tile(3, 3, 0, 4), &given, image.data(), 1, NLMEANS_ERROR_TILE},
        {"no image", noImage, &given, image.data(), 1, NLMEANS_ERROR_SIZE},
        {"automatic sigma without an estimate", tile(0, 0, 4, 4), &automatic, image.data(), 1,
         NLMEANS_ERROR_TILE},
        {"null source", tile(0, 0, 4, 4), &given, nullptr, 1, NLMEANS_ERROR_NULL_POINTER},
        {"channels", tile(0, 0, 4, 4), &given, image.data(), 5, NLMEANS_ERROR_CHANNELS},
        {"tile struct of an unknown size", tooSmall, &given, image.data(), 1,
         NLMEANS_ERROR_STRUCT_SIZE},
        {"16-bit settings, an 8-bit tile", tile(0, 0, 4, 4), &given16, image.data(), 1,
         NLMEANS_ERROR_SAMPLE_TYPE},
        {"a 16-bit tile, 8-bit settings", tile16, &given, image.data(), 1,
         NLMEANS_ERROR_SAMPLE_TYPE},
        {"16-bit samples at an odd address", tile16, &given16, image.data() + 1, 1,
         NLMEANS_ERROR_SAMPLE_TYPE, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nlmeans_denoise_tile(c.src, c.srcStride, out.data(), 20, c.channels, &c.t,
                                       c.settings, nullptr),
                  c.expected);
        // The buffer is shared by all cases, so once one case writes to it, the later ones fail
        // here as well; the first failure is the one to look at.
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0x77; }));
    }
    // A valid region, so that the null pointers and the overlap below are the only things wrong
    // with their calls.
    const nlmeans_tile whole = tile(0, 0, 20, 20);
    EXPECT_EQ(nlmeans_denoise_tile(image.data(), 20, nullptr, 20, 1, &whole, &given, nullptr),
              NLMEANS_ERROR_NULL_POINTER);
    EXPECT_EQ(nlmeans_denoise_tile(image.data(), 20, out.data(), 20, 1, nullptr, &given, nullptr),
              NLMEANS_ERROR_NULL_POINTER);
    // A tile never writes over its own source, not even a tile that is the whole image.
    std::vector<std::uint8_t> same(image.bytes);
    EXPECT_EQ(nlmeans_denoise_tile(same.data(), 20, same.data(), 20, 1, &whole, &given, nullptr),
              NLMEANS_ERROR_OVERLAP);
    // Stays 0 through the refused queries below; the last line checks that they did not write to
    // it.
    int halo = 0;
    // With neither a sigma nor an estimate the halo cannot be settled, and the status is the one a
    // tile call gives for the same lack.
    EXPECT_EQ(nlmeans_tile_halo(&automatic, 1, -1.0, &halo), NLMEANS_ERROR_TILE);
    EXPECT_EQ(nlmeans_tile_halo(&given, 1, -1.0, nullptr), NLMEANS_ERROR_NULL_POINTER);
    EXPECT_EQ(nlmeans_tile_halo(&given, 0, -1.0, &halo), NLMEANS_ERROR_CHANNELS);
    EXPECT_EQ(halo, 0);
}

} // namespace

namespace {

// The measured choice from the crops alone, stacked as nlmeans_choice_crops lists them, is the
// whole call's: passed to tiles as sigma and windows, it gives the whole call's bytes.
TEST(TileMeasuredChoice, FromTheCropsIsTheWholeCallsChoice) {
    struct Case {
        int width, height, channels, templateSize;
    };
    // The second case fixes the template at 3 and leaves the rest to the trials; the other two
    // pass 0. Together they cover one, three and four channels.
    const Case cases[] = {{300, 200, 1, 0}, {170, 150, 3, 3}, {60, 45, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.channels);
        // Shading, an edge and noise, so that the candidates differ.
        StridedImage image = imagetest::stridedImage(1, c.width, c.height, c.channels, 1);
        std::mt19937 random(static_cast<std::uint32_t>(c.width));
        std::normal_distribution<double> noise(0.0, 14.0);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width * c.channels; ++x) {
                // At a width of 300 the shading climbs from 60 to 60 + 0.4 * 299 = 179.6, and the
                // lower half lies 70 higher, up to 249.6, where the noise reaches the upper clamp.
                // Channels share the shading but each sample has its own noise.
                const double v = 60.0 + 0.4 * (x / c.channels) + (y > c.height / 2 ? 70.0 : 0.0);
                image.bytes[static_cast<std::size_t>(y * image.stride + x)] =
                    static_cast<std::uint8_t>(std::clamp(v + noise(random), 0.0, 255.0));
            }
        nlmeans_settings settings = NLMEANS_SETTINGS_INIT; // the measured choice
        settings.options.template_size = c.templateSize;
        StridedImage whole = image;
        nlmeans_result wholeResult = NLMEANS_RESULT_INIT;
        ASSERT_EQ(nlmeans_denoise_ex(image.data(), image.stride, whole.data(), whole.stride,
                                     c.width, c.height, c.channels, &settings, &wholeResult),
                  NLMEANS_OK);
        // Makes sure that trials took place; without them the comparisons below would say nothing
        // about the measured choice.
        ASSERT_GT(wholeResult.candidates, 0);
        // Listing the crops takes two calls: one with no room and a null list to learn the count,
        // then one with room for that many rectangles of four ints each: x, y, width, height.
        int count = 0;
        ASSERT_EQ(nlmeans_choice_crops(c.width, c.height, 0, nullptr, &count), NLMEANS_OK);
        std::vector<int> rects(static_cast<std::size_t>(count) * 4);
        ASSERT_EQ(nlmeans_choice_crops(c.width, c.height, count, rects.data(), &count), NLMEANS_OK);
        // The copy below treats each crop as a square with the first crop's width as its side.
        const int side = rects[2];
        const std::size_t row = static_cast<std::size_t>(side) * c.channels;
        std::vector<std::uint8_t> crops(row * static_cast<std::size_t>(side) * count);
        // Crops are stacked downwards in list order, so row y of crop k lands in row k * side + y
        // of the stack. There is no padding: the stack's stride is the row length itself.
        for (int k = 0; k < count; ++k)
            for (int y = 0; y < side; ++y)
                std::memcpy(&crops[row * static_cast<std::size_t>(k * side + y)],
                            image.data() + (rects[4 * k + 1] + y) * image.stride +
                                rects[4 * k] * c.channels,
                            row);
        nlmeans_result chosen = NLMEANS_RESULT_INIT;
        // Receives the crops, the full image's size and the whole call's estimate, but not the
        // image; what it returns can depend only on these.
        ASSERT_EQ(nlmeans_measured_choice(crops.data(), static_cast<std::ptrdiff_t>(row),
                                          c.channels, c.width, c.height,
                                          wholeResult.report.estimate, &settings, &chosen),
                  NLMEANS_OK);
        EXPECT_EQ(chosen.report.sigma, wholeResult.report.sigma);
        EXPECT_EQ(chosen.report.template_size, wholeResult.report.template_size);
        EXPECT_EQ(chosen.report.search_size, wholeResult.report.search_size);
        EXPECT_EQ(chosen.candidates, wholeResult.candidates);
        EXPECT_EQ(chosen.colour_mode, wholeResult.colour_mode);
        EXPECT_EQ(chosen.chroma_sigma, wholeResult.chroma_sigma);
        // A progress callback is polled while the trials run: going on changes nothing, a stop
        // ends them.
        for (const int stop : {0, 1}) {
            nlmeans_settings polled = settings;
            // stop is what the callback returns, calls counts how often it ran.
            struct Poll {
                int stop, calls = 0;
            } poll{stop};
            // A lambda without captures, as it has to convert to a plain function pointer; its
            // state travels through progress_user. The done count is expected to stay 0, since no
            // part of the output is finished while the choice is being made.
            polled.options.progress = [](void* user, int done, int) {
                auto* p = static_cast<Poll*>(user);
                EXPECT_EQ(done, 0);
                ++p->calls;
                return p->stop;
            };
            polled.options.progress_user = &poll;
            nlmeans_result again = NLMEANS_RESULT_INIT;
            EXPECT_EQ(nlmeans_measured_choice(crops.data(), static_cast<std::ptrdiff_t>(row),
                                              c.channels, c.width, c.height,
                                              wholeResult.report.estimate, &polled, &again),
                      stop ? NLMEANS_ERROR_CANCELLED : NLMEANS_OK);
            // Without this, a callback that was not polled would go unnoticed in the run that
            // returns 0.
            EXPECT_GT(poll.calls, 0);
            if (!stop)
                EXPECT_EQ(again.report.sigma, chosen.report.sigma);
        }

        // One tile over the whole image with the choice given has the whole call's bytes.
        nlmeans_settings given = settings;
        // The colour mode and the chroma sigma are part of the choice. Passing only sigma and the
        // windows would leave these two to be settled anew by the tile call.
        given.colour_mode = chosen.colour_mode;
        given.chroma_sigma = chosen.chroma_sigma;
        given.options.sigma = chosen.report.sigma;
        given.options.template_size = chosen.report.template_size;
        given.options.search_size = chosen.report.search_size;
        // The region is the full image, so no halo lies outside it. No estimate is set, as sigma
        // is now given.
        nlmeans_tile t = NLMEANS_TILE_INIT;
        t.image_width = c.width;
        t.image_height = c.height;
        t.width = c.width;
        t.height = c.height;
        StridedImage tiled = image;
        ASSERT_EQ(nlmeans_denoise_tile(image.data(), image.stride, tiled.data(), tiled.stride,
                                       c.channels, &t, &given, nullptr),
                  NLMEANS_OK);
        // Compares whole buffers, padding included. That works because both outputs began as
        // copies of the same image.
        EXPECT_EQ(tiled.bytes, whole.bytes);

        // The same settings without an estimate are refused. These two calls may reuse chosen,
        // since its values were copied into given above.
        EXPECT_EQ(nlmeans_measured_choice(crops.data(), static_cast<std::ptrdiff_t>(row),
                                          c.channels, c.width, c.height, -1.0, &settings, &chosen),
                  NLMEANS_ERROR_TILE);
        EXPECT_EQ(nlmeans_measured_choice(nullptr, static_cast<std::ptrdiff_t>(row), c.channels,
                                          c.width, c.height, 1.0, &settings, &chosen),
                  NLMEANS_ERROR_NULL_POINTER);
    }
}

// The crops of any size a caller may name are listed in bounded memory, or refused when their
// stack could not be passed on: a huge size must not allocate a crop list of its own size.
TEST(TileMeasuredChoice, CropsOfAnySizeAreBoundedOrRefused) {
    struct Case {
        int width, height;
        nlmeans_status status;
    };
    const int most = std::numeric_limits<int>::max();
    // Narrow images pass even at 1 << 26 rows, while a side near the int limit is refused even
    // when the other is only 200. The last row has sides well within int, but an area of 2^46
    // pixels.
    const Case cases[] = {{0, 10, NLMEANS_ERROR_SIZE},
                          {1, 1 << 26, NLMEANS_OK},
                          {1 << 20, 1, NLMEANS_OK},
                          {100000, 100000, NLMEANS_OK},
                          {most - 1000, most - 1000, NLMEANS_ERROR_TOO_LARGE},
                          {most, 200, NLMEANS_ERROR_TOO_LARGE},
                          {1 << 23, 1 << 23, NLMEANS_ERROR_TOO_LARGE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // A marker that no real count can equal; a refused call has to leave it in place.
        int count = -1;
        EXPECT_EQ(nlmeans_choice_crops(c.width, c.height, 0, nullptr, &count), c.status);
        // A single byte in place of the crop stack. It is passed only for sizes that must be
        // refused, which has to happen before any crop is read.
        const std::uint8_t pixel = 0;
        nlmeans_result chosen = NLMEANS_RESULT_INIT;
        if (c.status != NLMEANS_OK) {
            EXPECT_EQ(count, -1);
            // Both functions must give the same status for a size, so a caller who skips the
            // listing is refused for the same reason.
            EXPECT_EQ(
                nlmeans_measured_choice(&pixel, 1, 1, c.width, c.height, 1.0, nullptr, &chosen),
                c.status);
            continue;
        }
        EXPECT_GT(count, 0);
        if (count > 1 << 16)
            continue; // a one-pixel-wide image's many one-pixel crops
        std::vector<int> rects(static_cast<std::size_t>(count) * 4);
        ASSERT_EQ(nlmeans_choice_crops(c.width, c.height, count, rects.data(), &count), NLMEANS_OK);
        // Each rectangle must lie inside the image, since callers copy pixels from it without
        // further clipping, as the test above does.
        for (int k = 0; k < count; ++k) {
            EXPECT_GE(rects[4 * k], 0);
            EXPECT_GE(rects[4 * k + 1], 0);
            EXPECT_LE(rects[4 * k] + rects[4 * k + 2], c.width);
            EXPECT_LE(rects[4 * k + 1] + rects[4 * k + 3], c.height);
        }
    }
}

} // namespace
