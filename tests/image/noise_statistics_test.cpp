// noise_statistics_test.cpp - the noise estimate from tiles: statistics of any split, merged in
// any order and grouping, give exactly the whole image's estimate; what does not add up is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "image_test_support.h"
#include "nlmeans_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An image of any sample type, rows one sample longer than its pixels.
struct NoisyImage {
    int width, height, channels, sampleType, sampleBytes;
    std::ptrdiff_t stride;
    Bytes bytes;
    const std::uint8_t* data() const { return bytes.data(); }
};

// Noise whose strength grows from left to right, so that the flattest blocks sit in a few tiles
// and the others' statistics are cut short; `clipEvery` > 0 sets every clipEvery-th sample to the
// largest (255, 65535, or 1.0 and beyond for floats), so that blocks touch clipped samples (every
// block does when it is small). 16-bit samples are 257 x the 8-bit ones with noise below a level
// of them; floats are the same over 255, some of them NaN (level 0 in the estimate).
NoisyImage noisyImage(std::uint32_t seed, int width, int height, int channels, int clipEvery,
                      int sampleType = NLMEANS_SAMPLE_UINT8) {
    const int bytes = sampleType == NLMEANS_SAMPLE_UINT8    ? 1
                      : sampleType == NLMEANS_SAMPLE_UINT16 ? 2
                                                            : 4;
    // The stride holds one extra pixel in bytes: 70 pixels of 4 channels at 16 bits give 71 * 4 *
    // 2 = 568. Code that took the row length for the stride would read the 0xA5 filler.
    NoisyImage image{width,      height, channels,
                     sampleType, bytes,  static_cast<std::ptrdiff_t>(width + 1) * channels * bytes,
                     {}};
    image.bytes.assign(static_cast<std::size_t>(image.stride) * height, 0xA5);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> fine(-0.5, 0.5);
    // Counts samples over the whole image without the padding, so the clipped and NaN positions
    // run on from one row to the next.
    std::size_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * channels; ++x, ++n) {
            // The integer division gives all channels of a pixel the same strength. It grows from
            // 2 at the left edge to 32 at the right; at width 203, column 101 has 2 + 30 * 101 /
            // 202 = 17. The max avoids dividing by zero for one column.
            const double strength = 2.0 + 30.0 * (x / channels) / std::max(1, width - 1);
            // Clamping to 1 and 254 keeps ordinary samples off the ends of the range, so the
            // samples set through clipEvery are the ones that reach the top.
            double v = std::clamp(120.0 + strength * noise(random), 1.0, 254.0);
            const bool clipped = clipEvery > 0 && n % static_cast<std::size_t>(clipEvery) == 0;
            std::uint8_t* at = &image.bytes[static_cast<std::size_t>(y * image.stride) +
                                            static_cast<std::size_t>(x) * bytes];
            if (sampleType == NLMEANS_SAMPLE_UINT8) {
                *at = clipped ? 255 : static_cast<std::uint8_t>(v);
            } else if (sampleType == NLMEANS_SAMPLE_UINT16) {
                // At 254 the value is 65278 plus or minus 125, still below 65535, and at 1 it is
                // at least 132, so the fine noise does not clip a sample by accident.
                const auto s =
                    static_cast<std::uint16_t>(clipped ? 65535 : v * 257 + 250 * fine(random));
                std::memcpy(at, &s, 2);
            } else {
                // Clipped floats take the values 1, 2 or 3, all at or past the top of the range.
                // The clipped test comes first, so a position that is due for both is clipped, not
                // NaN.
                const float f = clipped ? 1.0f + static_cast<float>(n % 3)
                                : n % 89 == 0
                                    ? std::nanf("")
                                    : static_cast<float>(v / 255.0 + fine(random) / 255.0);
                std::memcpy(at, &f, 4);
            }
        }
    return image;
}

// The position and size describe the tile without its halo; the image size lets the library tell a
// tile's edge from the image's edge.
nlmeans_tile tileOf(const NoisyImage& image, int x, int y, int w, int h) {
    nlmeans_tile t = NLMEANS_TILE_INIT;
    t.image_width = image.width;
    t.image_height = image.height;
    t.x = x;
    t.y = y;
    t.width = w;
    t.height = h;
    t.sample_type = image.sampleType;
    return t;
}

// The statistics of a tile, from a copy of the region and its halo alone.
Bytes statisticsOf(const NoisyImage& image, const nlmeans_tile& t) {
    const int halo = nlmeans_noise_halo();
    // The halo is cut off where the image ends, so a tile at the border gets fewer extra rows or
    // columns.
    const int x0 = std::max(0, t.x - halo), y0 = std::max(0, t.y - halo);
    const int x1 = std::min(image.width, t.x + t.width + halo);
    const int y1 = std::min(image.height, t.y + t.height + halo);
    const std::size_t pixel = static_cast<std::size_t>(image.channels) * image.sampleBytes;
    const std::size_t row = static_cast<std::size_t>(x1 - x0) * pixel;
    // The buffer holds nothing beyond the region and its halo, so statistics that needed more
    // pixels could not come out right by reading the neighbours.
    Bytes source(row * static_cast<std::size_t>(y1 - y0));
    for (int y = y0; y < y1; ++y)
        std::memcpy(&source[row * static_cast<std::size_t>(y - y0)],
                    image.data() + y * image.stride + x0 * pixel, row);
    std::size_t size = 0;
    // The first call, with no output buffer, asks for a capacity. The second receives that
    // capacity in size and replaces it with the bytes written, which may be fewer, hence the final
    // resize.
    EXPECT_EQ(nlmeans_noise_statistics(source.data(), static_cast<std::ptrdiff_t>(row),
                                       image.channels, &t, 2, nullptr, &size),
              NLMEANS_OK);
    Bytes out(size);
    EXPECT_EQ(nlmeans_noise_statistics(source.data(), static_cast<std::ptrdiff_t>(row),
                                       image.channels, &t, 2, out.data(), &size),
              NLMEANS_OK);
    EXPECT_LE(size, out.size());
    out.resize(size);
    return out;
}

// Uses the same two calls as the tile statistics: one for the capacity, one for the bytes, then a
// cut to the length in use.
Bytes merged(const Bytes& a, const Bytes& b) {
    std::size_t size = 0;
    EXPECT_EQ(nlmeans_noise_merge(a.data(), a.size(), b.data(), b.size(), nullptr, &size),
              NLMEANS_OK);
    Bytes out(size);
    EXPECT_EQ(nlmeans_noise_merge(a.data(), a.size(), b.data(), b.size(), out.data(), &size),
              NLMEANS_OK);
    out.resize(size);
    return out;
}

struct SplitCase {
    const char* what;
    int width, height, channels, clipEvery, cutsX, cutsY;
    // The default lets rows for 8-bit images leave out the sample type.
    int sampleType = NLMEANS_SAMPLE_UINT8;
};

class NoiseStatisticsSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(NoiseStatisticsSplits, MergeToTheWholeImageEstimate) {
    const SplitCase& c = GetParam();
    const NoisyImage image = noisyImage(static_cast<std::uint32_t>(c.width * 17 + c.height),
                                        c.width, c.height, c.channels, c.clipEvery, c.sampleType);
    double whole = -1.0;
    ASSERT_EQ(nlmeans_estimate_noise_ex(image.data(), image.stride, c.width, c.height, c.channels,
                                        c.sampleType, 3, &whole),
              NLMEANS_OK);
    std::mt19937 random(static_cast<std::uint32_t>(c.width + c.cutsX));
    // Returns the tile borders along one axis in ascending order. The set drops repeated draws, so
    // count is an upper limit; for n = 2 the result is 0, 2 or, with a random cut, 0, 1, 2.
    auto cuts = [&](int n, int count) {
        std::set<int> at = {0, n};
        if (n > 2)
            at.insert(n - 1); // a one-pixel tile at the far edge
        // The distribution needs 1 <= n - 1, so an axis of one pixel gets no random cut.
        for (int i = 0; i < count && n > 1; ++i)
            at.insert(std::uniform_int_distribution<int>(1, n - 1)(random));
        return std::vector<int>(at.begin(), at.end());
    };
    const std::vector<int> xs = cuts(c.width, c.cutsX), ys = cuts(c.height, c.cutsY);
    std::vector<Bytes> parts;
    // Neighbouring borders form the tiles, so together they cover each pixel exactly once, which
    // the final estimate requires.
    for (std::size_t j = 0; j + 1 < ys.size(); ++j)
        for (std::size_t i = 0; i + 1 < xs.size(); ++i)
            parts.push_back(statisticsOf(
                image, tileOf(image, xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j])));
    std::shuffle(parts.begin(), parts.end(), random);

    // One after the other, and as a tree of pairs (how a distributed reduction groups them).
    Bytes chain = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i)
        chain = merged(chain, parts[i]);
    std::vector<Bytes> level = parts;
    // Each round halves the list and carries an odd last part over unchanged: 5 parts become 3,
    // then 2, then 1. The pairs are merged with the later part first, so the argument order varies
    // too.
    while (level.size() > 1) {
        std::vector<Bytes> next;
        for (std::size_t i = 0; i + 1 < level.size(); i += 2)
            next.push_back(merged(level[i + 1], level[i]));
        if (level.size() % 2)
            next.push_back(level.back());
        level.swap(next);
    }
    for (const Bytes* all : {&chain, &level[0]}) {
        double estimate = -1.0;
        ASSERT_EQ(nlmeans_noise_from_statistics(all->data(), all->size(), &estimate), NLMEANS_OK);
        // Equality is exact on purpose: merging must lose nothing compared with one pass over the
        // image, whatever the order.
        EXPECT_EQ(estimate, whole);
    }
    const Bytes one = statisticsOf(image, tileOf(image, 0, 0, c.width, c.height));
    double estimate = -1.0;
    ASSERT_EQ(nlmeans_noise_from_statistics(one.data(), one.size(), &estimate), NLMEANS_OK);
    EXPECT_EQ(estimate, whole);
}

// Blocks of 8 (and of 5 and 1 for small images), some or all blocks clipped, alpha ignored.
const SplitCase kSplits[] = {
    {"grey", 203, 117, 1, 0, 6, 4},
    {"colour", 131, 90, 3, 0, 4, 5},
    {"grey alpha", 77, 61, 2, 97, 5, 3},
    {"rgba", 64, 66, 4, 0, 3, 3},
    {"some clipped", 150, 80, 1, 41, 5, 4},
    {"all clipped", 60, 50, 3, 4, 3, 3},
    {"small blocks", 7, 9, 1, 0, 2, 3},
    {"one block of one", 3, 3, 3, 0, 1, 1},
    {"too small to estimate", 2, 9, 1, 0, 1, 2},
    {"uint16 grey", 150, 97, 1, 0, 5, 4, NLMEANS_SAMPLE_UINT16},
    {"uint16 rgba some clipped", 70, 64, 4, 37, 4, 3, NLMEANS_SAMPLE_UINT16},
    {"float colour", 101, 77, 3, 0, 4, 4, NLMEANS_SAMPLE_FLOAT32},
    {"float grey alpha some clipped", 64, 50, 2, 29, 3, 4, NLMEANS_SAMPLE_FLOAT32},
};

INSTANTIATE_TEST_SUITE_P(Table, NoiseStatisticsSplits, ::testing::ValuesIn(kSplits),
                         [](const auto& info) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so spaces are replaced; the names must also stay distinct.
                             std::string name = info.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(NoiseStatistics, RefuseWhatDoesNotAddUp) {
    const NoisyImage image = noisyImage(3, 40, 30, 1, 0);
    const NoisyImage other = noisyImage(4, 41, 30, 1, 0);
    const NoisyImage deeper = noisyImage(3, 40, 30, 1, 0, NLMEANS_SAMPLE_UINT16);
    // The two halves together cover the image, so left and right are valid partners and each
    // refusal below is due to the one thing changed.
    const Bytes left = statisticsOf(image, tileOf(image, 0, 0, 20, 30));
    const Bytes right = statisticsOf(image, tileOf(image, 20, 0, 20, 30));
    const Bytes elsewhere = statisticsOf(other, tileOf(other, 0, 0, 20, 30));
    double estimate = -1.0;
    std::size_t size = 0;
    EXPECT_EQ(nlmeans_noise_from_statistics(left.data(), left.size(), &estimate),
              NLMEANS_ERROR_STATISTICS)
        << "half the image";
    EXPECT_EQ(
        nlmeans_noise_merge(left.data(), left.size(), left.data(), left.size(), nullptr, &size),
        NLMEANS_ERROR_STATISTICS)
        << "a tile twice";
    EXPECT_EQ(nlmeans_noise_merge(left.data(), left.size(), elsewhere.data(), elsewhere.size(),
                                  nullptr, &size),
              NLMEANS_ERROR_STATISTICS)
        << "another image";
    const Bytes deeperRight = statisticsOf(deeper, tileOf(deeper, 20, 0, 20, 30));
    EXPECT_EQ(nlmeans_noise_merge(left.data(), left.size(), deeperRight.data(), deeperRight.size(),
                                  nullptr, &size),
              NLMEANS_ERROR_STATISTICS)
        << "another sample type";
    Bytes shortBuffer(8);
    size = shortBuffer.size();
    EXPECT_EQ(nlmeans_noise_merge(left.data(), left.size(), right.data(), right.size(),
                                  shortBuffer.data(), &size),
              NLMEANS_ERROR_STATISTICS)
        << "a short buffer";
    // The header is made of 8-byte words, low byte first. Byte 0 is in the leading constant, byte
    // 9 in the image width (40 becomes 16424) and byte 33 in the block count; the last byte
    // belongs to the final value.
    for (std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{33}, left.size() - 1}) {
        Bytes damaged = left;
        damaged[at] ^= 0x40;
        EXPECT_EQ(nlmeans_noise_merge(damaged.data(), damaged.size(), right.data(), right.size(),
                                      nullptr, &size),
                  NLMEANS_ERROR_STATISTICS)
            << "byte " << at << " changed";
    }
    EXPECT_EQ(nlmeans_noise_from_statistics(left.data(), left.size() - 8, &estimate),
              NLMEANS_ERROR_STATISTICS)
        << "cut short";
    // None of the refused calls may write the output, so the starting value has to survive them.
    EXPECT_EQ(estimate, -1.0);

    // Merging into one of its own inputs.
    Bytes both = left;
    // The buffer is enlarged to take both inputs; the left part stays at its front and is read
    // from there while the result is written over it.
    both.resize(left.size() + right.size());
    size = both.size();
    ASSERT_EQ(nlmeans_noise_merge(both.data(), left.size(), right.data(), right.size(), both.data(),
                                  &size),
              NLMEANS_OK);
    double whole = 0.0;
    ASSERT_EQ(nlmeans_estimate_noise(image.data(), image.stride, 40, 30, 1, 1, &whole), NLMEANS_OK);
    ASSERT_EQ(nlmeans_noise_from_statistics(both.data(), size, &estimate), NLMEANS_OK);
    EXPECT_EQ(estimate, whole);

    // The tile would end at column 30 + 20 = 50 of an image 40 wide. The refusal has to come from
    // the capacity query already.
    nlmeans_tile outside = tileOf(image, 30, 0, 20, 30);
    EXPECT_EQ(nlmeans_noise_statistics(image.data(), image.stride, 1, &outside, 1, nullptr, &size),
              NLMEANS_ERROR_TILE);
    nlmeans_tile unknownType = tileOf(image, 0, 0, 20, 30);
    unknownType.sample_type = 3;
    EXPECT_EQ(
        nlmeans_noise_statistics(image.data(), image.stride, 1, &unknownType, 1, nullptr, &size),
        NLMEANS_ERROR_SAMPLE_TYPE);
}

TEST(NoiseStatistics, ImagesOfMoreThanTwoToThe32BlocksCountThemIn64Bits) {
    // 524298 = 65537 x 8 + 2: 65537^2 = 2^32 + 2^17 + 1 blocks of grey, which a 32-bit count
    // would wrap to 131073.
    const int side = 524298;
    const std::uint64_t blocks = 65537ull * 65537ull, wrapped = blocks % (1ull << 32);
    // 4295098369 / 10 is 429509836 in whole numbers, plus one.
    const std::uint64_t keep = 429509837; // the tenth's rank of `blocks`, plus one
    nlmeans_tile whole = NLMEANS_TILE_INIT;
    whole.image_width = whole.image_height = whole.width = whole.height = side;
    std::size_t size = 0;
    const std::uint8_t unread = 0; // a capacity query reads no pixel
    const nlmeans_status s = nlmeans_noise_statistics(&unread, side, 1, &whole, 1, nullptr, &size);
    if (sizeof(std::size_t) < 8) {
        EXPECT_EQ(s, NLMEANS_ERROR_OUT_OF_MEMORY) << "more bytes than the process can address";
    } else {
        ASSERT_EQ(s, NLMEANS_OK);
        // A header of 64 bytes is followed by room for two lists of keep 8-byte values, 6872157456
        // bytes in all, which is also more than a 32-bit size can express.
        EXPECT_EQ(size, 64 + 8 * 2 * keep);
    }
    // Statistics claiming `wrapped` blocks of that image, every one unclipped: a small part of
    // it, which does not cover it.
    Bytes claimed(64 + 8 * wrapped, 0);
    // The wrapped count is 131073, which is what a 32-bit product of 65537 x 65537 would give. If
    // the reader counted the image's blocks that way, these statistics would look complete.
    const std::uint64_t header[8] = {0x3173696f6e6d6c6eull, side, side, 1, wrapped, 0, wrapped, 0};
    for (int w = 0; w < 8; ++w)
        for (int i = 0; i < 8; ++i)
            claimed[static_cast<std::size_t>(8 * w + i)] =
                static_cast<std::uint8_t>(header[w] >> (8 * i));
    // Sets the low byte of each 8-byte value; the others are already 0, so each value reads as
    // 100, and equal values count as sorted.
    for (std::size_t v = 64; v < claimed.size(); v += 8)
        claimed[v] = 100; // sums of 100, in order
    double estimate = -1.0;
    EXPECT_EQ(nlmeans_noise_from_statistics(claimed.data(), claimed.size(), &estimate),
              NLMEANS_ERROR_STATISTICS);
    EXPECT_EQ(estimate, -1.0);
    // The same bytes for a small image are whole statistics (the header is read as written).
    Bytes small = claimed;
    const std::uint64_t smallSide = 130; // 16 x 16 blocks
    // The side follows the same rule, 130 = 16 x 8 + 2, so there are 256 blocks, and the values
    // kept are 256 / 10 = 25 plus one, 26. Being accepted shows that the refusal above came from
    // the counts and not from a badly built header.
    const std::uint64_t smallHeader[8] = {header[0], smallSide, smallSide, 1, 256, 0, 26, 0};
    small.resize(64 + 8 * 26);
    for (int w = 0; w < 8; ++w)
        for (int i = 0; i < 8; ++i)
            small[static_cast<std::size_t>(8 * w + i)] =
                static_cast<std::uint8_t>(smallHeader[w] >> (8 * i));
    EXPECT_EQ(nlmeans_noise_from_statistics(small.data(), small.size(), &estimate), NLMEANS_OK);
    EXPECT_GT(estimate, 0.0);
}

} // namespace
