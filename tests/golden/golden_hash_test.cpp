// Golden hashes of the band entry's output (means truncated) and of the image library's
// (means rounded to nearest): the same bytes on every platform, in both Windows DLLs and on
// every kernel path (NLMEANS_KERNEL). Uses only the public headers, and links the shared
// libraries, so each build checks the libraries a host would load.
//
// The expected hashes were recorded once from the straightforward path on x86-64 Linux.
// Every path must reproduce them; a change here means output bytes changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "nlmeans.h"
#include "nlmeans_image.h"

namespace {

struct GoldenCase {
    int channels, width, height, tws, sws;
    double sigma;
    int bands;
    std::uint64_t hash;
};

// Colour and grey; template sizes 1-9; search sizes from 2 (the all-zero fallback) to 21;
// sigma 0 (the vanishing-sigma limit), negative, small and large; one band and several.
const GoldenCase kCases[] = {
    {3, 40, 30, 7, 21, 10.0, 4, 0x80bbef353b06d536u},
    {1, 40, 30, 7, 21, 10.0, 1, 0xc419e74eb83c8644u},
    {3, 33, 17, 3, 9, 5.0, 3, 0x14bef4dcf365ae59u},
    {1, 33, 17, 5, 11, 25.0, 2, 0x109c9ec9f2148e5bu},
    {3, 24, 24, 1, 3, 15.0, 1, 0xc541bfa1b6024e8fu},
    {1, 24, 24, 2, 2, 8.0, 1, 0xc9b1ab477f54f46du},
    {3, 20, 13, 9, 13, -12.5, 5, 0x5461f34241c071ccu},
    {1, 37, 9, 4, 6, 100.0, 2, 0x3813db06d7710ae9u},
    {3, 16, 16, 5, 5, 0.0, 1, 0xcc4935156e4d5995u},
    {1, 50, 40, 7, 15, 3.0, 7, 0x97f67df8bac9ae72u},
    {3, 31, 23, 5, 17, 40.0, 2, 0xed5b5e40134cce6au},
    {3, 19, 11, 1, 2, 20.0, 3, 0x79e15f552af7bf55u},
};

// The same pictures (unbordered) through nlmeans_denoise_ex with its default rounding to
// nearest, on two threads; channel counts 1-4 (alpha copied).
struct NearestCase {
    int channels, width, height, tws, sws;
    double sigma;
    std::uint64_t hash;
};

const NearestCase kNearestCases[] = {
    {3, 40, 30, 7, 21, 10.0, 0x4083db049536c7b7u}, {1, 40, 30, 7, 21, 10.0, 0xa86a77c8192849d4u},
    {4, 33, 17, 3, 9, 5.0, 0x5a696afb1c3fe596u},   {2, 33, 17, 5, 11, 25.0, 0xfc5ac22767f74125u},
    {3, 24, 24, 1, 3, 15.0, 0x1160632e3b3118f8u},  {1, 37, 9, 3, 7, 100.0, 0x77e040f4f0527942u},
    {3, 16, 16, 5, 5, 0.0, 0xd50711d79b58e579u},   {1, 50, 40, 7, 15, 3.0, 0xc89a5f8d19a6bc69u},
};

std::uint64_t fnv1a(const std::vector<unsigned char>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001b3u;
    }
    return h;
}

// A bordered source with smooth ramps, hard edges and noise, from a fixed-seed generator
// (splitmix64, so no library distribution can change the pixels between platforms).
std::vector<unsigned char> makeBordered(int rows, int cols, int channels, std::uint64_t seed) {
    std::vector<unsigned char> img(static_cast<std::size_t>(rows) * cols * channels);
    std::uint64_t state = seed;
    auto next = [&state] {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    };
    std::size_t p = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                int base = (x * 5 + y * 3 + ch * 40) % 200;
                if ((x / 7 + y / 5) % 2 == 0)
                    base = 220 - base / 4; // a checkerboard of hard edges
                const std::uint64_t r = next();
                // Sum of four bytes: a roughly bell-shaped noise of spread about 20.
                const int noise = static_cast<int>((r & 63) + ((r >> 8) & 63) + ((r >> 16) & 63) +
                                                   ((r >> 24) & 63)) -
                                  126;
                img[p++] = static_cast<unsigned char>(std::clamp(base + noise / 3, 0, 255));
            }
    return img;
}

TEST(GoldenHash, BandEntryOutput) {
    int index = 0;
    for (const GoldenCase& c : kCases) {
        const int sr = c.sws / 2 + 1;
        const int extra = std::max(c.sws - 1, sr) + c.tws - 1;
        const int rows = c.height + extra, cols = c.width + extra;
        std::vector<unsigned char> bordered =
            makeBordered(rows, cols, c.channels, 0x5eed0000u + static_cast<unsigned>(index));
        std::vector<unsigned char> dest(static_cast<std::size_t>(c.height) * c.width * c.channels);
        // Bands in reverse order: the result may not depend on the order of the calls.
        for (int band = c.bands - 1; band >= 0; --band) {
            unsigned char* result = applyFastNLMeansAlgorithmOnImage(
                band, c.bands, dest.data(), bordered.data(), c.tws, c.sws, c.sigma, c.channels,
                c.height, c.width, c.channels, rows, cols);
            ASSERT_EQ(result, dest.data()) << "case " << index << " band " << band;
        }
        const std::uint64_t hash = fnv1a(dest);
        char got[32];
        std::snprintf(got, sizeof got, "0x%016llxu", static_cast<unsigned long long>(hash));
        EXPECT_EQ(hash, c.hash) << "case " << index << " hashes to " << got;
        ++index;
    }
}

TEST(GoldenHash, ImageLibraryRoundedToNearest) {
    int index = 0;
    for (const NearestCase& c : kNearestCases) {
        const std::vector<unsigned char> src =
            makeBordered(c.height, c.width, c.channels, 0x6e6e0000u + static_cast<unsigned>(index));
        std::vector<unsigned char> dest(src.size());
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.options.sigma = c.sigma;
        s.options.template_size = c.tws;
        s.options.search_size = c.sws;
        s.options.threads = 2;
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(c.width) * c.channels;
        ASSERT_EQ(nlmeans_denoise_ex(src.data(), stride, dest.data(), stride, c.width, c.height,
                                     c.channels, &s, nullptr),
                  NLMEANS_OK)
            << "case " << index;
        const std::uint64_t hash = fnv1a(dest);
        char got[32];
        std::snprintf(got, sizeof got, "0x%016llxu", static_cast<unsigned long long>(hash));
        EXPECT_EQ(hash, c.hash) << "case " << index << " hashes to " << got;
        ++index;
    }
}

// 16-bit and float images through nlmeans_denoise_ex: the 8-bit pictures spread over the
// 16-bit range (v * 256 plus a fine pattern, so that the low bits carry detail), sigma in 16-bit
// levels (negative: automatic, by the table or measured on crops), channel counts 1-4; the
// float cases map them onto [0, 1].
struct WideCase {
    int sampleType, channels, width, height, tws, sws;
    double sigma;
    std::uint64_t hash;
    int choice = NLMEANS_CHOICE_MEASURED;
};

const WideCase kWideCases[] = {
    {NLMEANS_SAMPLE_UINT16, 3, 40, 30, 7, 21, 2570.0, 0x388c1ee6d26bc065u},
    {NLMEANS_SAMPLE_UINT16, 1, 40, 30, 7, 21, 2570.0, 0xc0158878127bfca9u},
    {NLMEANS_SAMPLE_UINT16, 4, 33, 17, 3, 9, 1285.0, 0xb81b79ec5b305b5du},
    {NLMEANS_SAMPLE_UINT16, 2, 33, 17, 5, 11, 6425.0, 0x87e109e642b05bbau},
    // Automatic (this and the last three): follow the noise estimate, the flattest twentieth's
    // mean since 1.1.
    {NLMEANS_SAMPLE_UINT16, 3, 31, 23, 0, 0, -1.0, 0x5ef37f12032a9ad7u,
     NLMEANS_CHOICE_FROM_ESTIMATE},
    {NLMEANS_SAMPLE_UINT16, 1, 16, 16, 5, 5, 0.0, 0x6ef284c0cb004569u},
    {NLMEANS_SAMPLE_FLOAT32, 3, 24, 24, 3, 13, 0.04, 0x59e14d39789d3003u},
    {NLMEANS_SAMPLE_UINT16, 3, 31, 23, 0, 0, -1.0, 0x9fddb4289bc76c89u},
    {NLMEANS_SAMPLE_UINT16, 1, 70, 60, 0, 0, -1.0, 0x0b297ab5f760bd8fu},
    {NLMEANS_SAMPLE_FLOAT32, 4, 40, 36, 0, 0, -1.0, 0x5f93084d9aeb0918u},
};

TEST(GoldenHash, SixteenBitAndFloatImages) {
    int index = 0;
    for (const WideCase& c : kWideCases) {
        const std::vector<unsigned char> pic =
            makeBordered(c.height, c.width, c.channels, 0x16160000u + static_cast<unsigned>(index));
        std::vector<std::uint16_t> levels(pic.size());
        for (std::size_t i = 0; i < pic.size(); ++i)
            levels[i] = static_cast<std::uint16_t>(pic[i] * 256 + (i * 7) % 256);
        const bool isFloat = c.sampleType == NLMEANS_SAMPLE_FLOAT32;
        std::vector<float> floats(pic.size());
        for (std::size_t i = 0; i < pic.size(); ++i)
            floats[i] = static_cast<float>(levels[i] / 65535.0);
        std::vector<unsigned char> dest(pic.size() * (isFloat ? 4 : 2));
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.sample_type = c.sampleType;
        s.choice = c.choice;
        s.options.sigma = c.sigma;
        s.options.template_size = c.tws;
        s.options.search_size = c.sws;
        s.options.threads = 3;
        const std::ptrdiff_t stride =
            static_cast<std::ptrdiff_t>(c.width) * c.channels * (isFloat ? 4 : 2);
        const void* src = isFloat ? static_cast<const void*>(floats.data()) : levels.data();
        ASSERT_EQ(nlmeans_denoise_ex(src, stride, dest.data(), stride, c.width, c.height,
                                     c.channels, &s, nullptr),
                  NLMEANS_OK)
            << "case " << index;
        // The bytes of the samples in little-endian order, whatever this machine's is.
        std::vector<unsigned char> bytes;
        for (std::size_t i = 0; i < pic.size(); ++i) {
            std::uint32_t v = 0;
            if (isFloat) {
                std::memcpy(&v, dest.data() + 4 * i, 4);
            } else {
                std::uint16_t q;
                std::memcpy(&q, dest.data() + 2 * i, 2);
                v = q;
            }
            for (int b = 0; b < (isFloat ? 4 : 2); ++b)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * b)));
        }
        const std::uint64_t hash = fnv1a(bytes);
        char got[32];
        std::snprintf(got, sizeof got, "0x%016llxu", static_cast<unsigned long long>(hash));
        EXPECT_EQ(hash, c.hash) << "case " << index << " hashes to " << got;
        ++index;
    }
}

} // namespace
