// tiff_test.cpp - TIFF files made by libtiff itself in every layout the reader takes (8 and 16
// bits; grey, grey + alpha, RGB, RGBA; strips and tiles; none, LZW, deflate) read back sample
// for sample; the writer's files read back with their ICC profile and XMP; damaged and hostile
// files refused with the reason, before their pixels are allocated.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "error.h"
#include "image_file.h"
#include "temp_path.h"
#include "tiff_codec.h"

namespace {

using nlm::io::Image;

// Fills an image with a repeatable pseudo-random pattern: the sample index times a large odd
// constant, shifted so that well-mixed middle bits land in the sample. Sample 1 gives 0x9E3779B1,
// so at 8 bits it becomes 0x37 (55) and at 16 bits 0x3779. Neighbouring samples differ, so swapped
// channels, rows or tiles show up in a comparison. Only depths 8 and 16 are handled; any other
// would be treated as 16.
Image pattern(int w, int h, int channels, int depth) {
    Image img(w, h, channels, depth);
    for (std::size_t i = 0; i < img.pixelCount() * channels; ++i) {
        const unsigned v = static_cast<unsigned>((i * 2654435761u) >> (depth == 16 ? 8 : 16));
        if (depth == 8) {
            img.pixels[i] = static_cast<std::uint8_t>(v);
        } else {
            // The pixel buffer is a vector of bytes, so a 16-bit sample is copied in with memcpy
            // in the machine's own byte order, two bytes per sample index.
            const std::uint16_t s = static_cast<std::uint16_t>(v);
            std::memcpy(img.pixels.data() + 2 * i, &s, 2);
        }
    }
    return img;
}

// A file name of this test's own (ctest runs the tests of this file at once).
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    // Reading consumes the file: it is deleted once its bytes are in memory, so the helpers that
    // build files leave nothing behind. A file that cannot be opened gives an empty vector and no
    // test failure here.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<std::uint8_t> bytes;
    if (!f)
        return bytes;
    // The character is held in an int so that a data byte of 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;)
        bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
    std::remove(path.c_str());
    return bytes;
}

// One way of storing an image made by pattern(). The channels and depth given here must be those
// of the image passed along with it, since libtiffFile takes the sample layout from here and only
// the size and bytes from the image.
struct Layout {
    const char* what;
    int channels, depth;
    bool tiled;
    std::uint16_t compression;
};

// A file libtiff writes from rows of packed samples (rowBytes each) in any photometric
// interpretation, with a colour map for palette images.
struct RawTiff {
    // Here samples counts the samples of one pixel and bits the size of each, which may be below
    // 8.
    int width, height, samples, bits;
    std::uint16_t photometric, compression;
    bool tiled;
    // Each row starts on a byte boundary, so a row of 37 one-bit pixels takes 5 bytes, the last 3
    // bits unused.
    std::vector<std::uint8_t> rows;
    std::vector<std::uint16_t> map; // red, green, blue entries one after another
};

// Writes the description through libtiff to a temporary file and returns the file's bytes. The
// samples go in exactly as given, without conversion, so a test knows what the file holds
// independently of the reader under test.
std::vector<std::uint8_t> rawTiffFile(const RawTiff& t) {
    const std::string path = tempPath("raw.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(t.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(t.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(t.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(t.samples));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    // Two or four samples are one more than grey or RGB needs, so the last is declared as alpha.
    // It is marked as associated, yet the tests expect the colour samples back as stored, with no
    // division by alpha.
    if (t.samples == 2 || t.samples == 4) {
        const std::uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // libtiff takes the three colour tables as separate pointers and reads 2 to the power of the
    // bit depth entries from each. The depth must therefore be set before the map, and the map
    // must hold three times that many entries: 12 for 2-bit indexes, 48 for 4-bit, 768 for 8-bit.
    if (!t.map.empty()) {
        const std::size_t n = t.map.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, t.map.data(), t.map.data() + n, t.map.data() + 2 * n);
    }
    const int pixelBits = t.samples * t.bits;
    const std::size_t rowBytes = (static_cast<std::size_t>(t.width) * pixelBits + 7) / 8;
    if (t.tiled) {
        // TIFF requires tile sides to be multiples of 16, so this is the smallest tile allowed.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        // Sixteen pixels fill whole bytes at any bit depth (2 bytes at 1 bit), so the tile row
        // needs no rounding, and every tile's left edge falls on a byte boundary in the source
        // row.
        const std::size_t tileRow = 16 * static_cast<std::size_t>(pixelBits) / 8;
        std::vector<std::uint8_t> tile(16 * tileRow);
        for (int y0 = 0; y0 < t.height; y0 += 16)
            for (int x0 = 0; x0 < t.width; x0 += 16) {
                // Tiles at the right and bottom edges are only partly covered by the image, and
                // clearing keeps the previous tile's samples out of their padding. For 37 RGB
                // pixels of 8 bits, the tile at x0 = 32 starts at byte 96 of a 111-byte row, so 15
                // bytes (5 pixels) are copied instead of 48.
                std::fill(tile.begin(), tile.end(), 0);
                const std::size_t from = static_cast<std::size_t>(x0) * pixelBits / 8;
                for (int y = y0; y < std::min(t.height, y0 + 16); ++y)
                    std::memcpy(&tile[(y - y0) * tileRow], &t.rows[y * rowBytes + from],
                                std::min(tileRow, rowBytes - from));
                TIFFWriteTile(tif, tile.data(), x0, y0, 0, 0);
            }
    } else {
        // Five rows a strip splits an image of 21 rows into four full strips and a last one of a
        // single row, so the reader meets both several strips and a short one.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5u);
        std::vector<std::uint8_t> row(rowBytes);
        for (int y = 0; y < t.height; ++y) {
            // TIFFWriteScanline takes a non-const buffer, so it is handed a scratch copy and the
            // caller's rows stay untouched.
            std::memcpy(row.data(), &t.rows[y * rowBytes], rowBytes);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
    }
    // Closing writes the directory and flushes the file, so it has to come before the bytes are
    // read back.
    TIFFClose(tif);
    return fileBytes(path);
}

// The image as libtiff writes it in `layout`, in memory.
std::vector<std::uint8_t> libtiffFile(const Image& img, const Layout& l) {
    // Samples of 8 or 16 bits leave no padding at the end of a row, so the image's pixel buffer
    // already has the packed row layout that RawTiff expects and is passed on unchanged.
    return rawTiffFile(RawTiff{
        img.width,
        img.height,
        l.channels,
        l.depth,
        static_cast<std::uint16_t>(l.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK),
        l.compression,
        l.tiled,
        img.pixels,
        {}});
}

TEST(Tiff, ReadsEveryLayoutLibtiffWrites) {
    const Layout layouts[] = {
        {"grey 8 strips none", 1, 8, false, COMPRESSION_NONE},
        {"grey+alpha 8 strips LZW", 2, 8, false, COMPRESSION_LZW},
        {"RGB 8 tiles deflate", 3, 8, true, COMPRESSION_ADOBE_DEFLATE},
        {"RGBA 8 strips deflate", 4, 8, false, COMPRESSION_ADOBE_DEFLATE},
        {"grey 16 tiles LZW", 1, 16, true, COMPRESSION_LZW},
        {"grey+alpha 16 strips none", 2, 16, false, COMPRESSION_NONE},
        {"RGB 16 strips LZW", 3, 16, false, COMPRESSION_LZW},
        {"RGBA 16 tiles none", 4, 16, true, COMPRESSION_NONE},
        {"RGB 16 tiles deflate", 3, 16, true, COMPRESSION_ADOBE_DEFLATE},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        // Neither 37 nor 21 is a multiple of 16, so the tiled layouts get 3 x 2 tiles with partial
        // ones on the right and at the bottom.
        const Image img = pattern(37, 21, l.channels, l.depth);
        const std::vector<std::uint8_t> bytes = libtiffFile(img, l);
        ASSERT_TRUE(nlm::io::looksLikeTiff(bytes));
        // Decoding works on the bytes in memory; no file named in.tif is ever made.
        const Image back = nlm::io::decodeTiff(bytes, "in.tif", {});
        EXPECT_EQ(back.width, img.width);
        EXPECT_EQ(back.height, img.height);
        EXPECT_EQ(back.channels, img.channels);
        EXPECT_EQ(back.bitDepth, img.bitDepth);
        // The buffers are compared whole, so a single wrong sample, or a different byte order,
        // fails the layout named in the trace.
        EXPECT_EQ(back.pixels, img.pixels);
    }
}

TEST(Tiff, WrittenFilesReadBackWithTheirProfileAndXmp) {
    for (int depth : {8, 16})
        for (int channels = 1; channels <= 4; ++channels) {
            SCOPED_TRACE(::testing::Message() << depth << "-bit, " << channels << " channels");
            Image img = pattern(45, 33, channels, depth);
            // These 300 equal bytes are no valid ICC profile. The test thus also requires that the
            // writer and the reader carry the profile as plain bytes, without parsing or rejecting
            // it.
            img.icc = std::vector<std::uint8_t>(300, 7);
            const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>keywords</x:xmpmeta>";
            img.xmp.assign(xmp.begin(), xmp.end());
            const std::string path = tempPath("written.tif");
            nlm::io::writeImageFile(path, img, {});
            const Image back = nlm::io::readImage(path);
            EXPECT_EQ(back.bitDepth, depth);
            EXPECT_EQ(back.channels, channels);
            EXPECT_EQ(back.pixels, img.pixels);
            EXPECT_EQ(back.icc, img.icc);
            EXPECT_EQ(back.xmp, img.xmp);
            std::remove(path.c_str());
        }
}

// Float TIFF: written and read back bit for bit (values outside [0, 1] and NaN too), and its
// 16-bit and 8-bit versions the levels the image library maps floats to.
TEST(Tiff, FloatSamplesRoundTripAndMapOntoLevels) {
    Image img(19, 11, 3, 32);
    // The order of these five values is tied to the expected levels further down, which are looked
    // up by the same index.
    const float odd[] = {-0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(), 0.25f, 1.0f};
    for (std::size_t i = 0; i < img.pixelCount() * 3; ++i) {
        // After the five special values come ordinary ones spread over 0 to 1: sample 5 is 185 /
        // 999, about 0.185.
        const float f = i < 5 ? odd[i] : static_cast<float>((i * 37 % 1000) / 999.0);
        std::memcpy(img.pixels.data() + 4 * i, &f, 4);
    }
    const std::string path = tempPath("float.tif");
    nlm::io::writeImageFile(path, img, {});
    const Image back = nlm::io::readImage(path);
    std::remove(path.c_str());
    EXPECT_EQ(back.bitDepth, 32);
    // Comparing bytes rather than floats matters here, because a NaN never equals itself and would
    // fail a comparison by value even when it was preserved.
    EXPECT_EQ(back.pixels, img.pixels);
    const Image levels = nlm::io::withBitDepth(img, 16);
    // Values are clamped to 0 to 1, scaled and rounded to nearest: -0.5 gives 0, 1.5 gives 65535,
    // and 0.25 x 65535 = 16383.75 gives 16384. NaN has to come out as 0.
    const unsigned expected[] = {0, 65535, 0, 16384, 65535};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(levels.sample(i), expected[i]) << i;
    // The same 0.25 at 8 bits is 63.75, which rounds to 64.
    EXPECT_EQ(nlm::io::withBitDepth(img, 8).sample(3), 64.0);
}

TEST(Tiff, PaletteAndWhiteIsZeroImagesAreReadAsLibvipsReadsThem) {
    // Each file's samples are f(x, y) of `bits` bits; the image read must hold expected(f) in
    // 8-bit levels (16-bit for the 16-bit file), one or three channels as the case says.
    const int w = 37, h = 21;
    // The bits and samples describe what is stored in the file, while channels and depth describe
    // the image the reader must return. They differ for palettes, where one index may become three
    // channels, and for depths below 8, which are widened.
    struct Case {
        const char* what;
        int bits, samples;
        std::uint16_t photometric, compression;
        bool tiled;
        std::vector<std::uint16_t> map;
        int channels, depth;
        // The expected samples of pixel (x, y) from its file sample v (and the alpha, a).
        std::vector<unsigned> (*expected)(unsigned v, unsigned a,
                                          const std::vector<std::uint16_t>&);
    };
    // In 16-bit colour maps a level is multiplied by 257, which repeats its byte: level 100
    // becomes 0x6464, and its high byte is 100 again.
    std::vector<std::uint16_t> colourMap, greyMap, oldMap;
    for (unsigned i = 0; i < 256; ++i)
        colourMap.push_back(static_cast<std::uint16_t>(i * 257));
    for (unsigned i = 0; i < 256; ++i)
        colourMap.push_back(static_cast<std::uint16_t>((255 - i) * 257 + 3)); // low byte dropped
    // Multiplying by 7, an odd number, modulo 256 reorders the levels without repeating one, so
    // blue follows neither red nor green: index 100 gives 700 mod 256 = 188.
    for (unsigned i = 0; i < 256; ++i)
        colourMap.push_back(static_cast<std::uint16_t>((i * 7 % 256) * 257));
    // The three channels get equal tables, and that is what makes the palette grey: the case using
    // this map expects one channel, not three.
    for (int c = 0; c < 3; ++c)
        for (unsigned i = 0; i < 16; ++i)
            greyMap.push_back(static_cast<std::uint16_t>(i * 17 * 257));
    // No entry exceeds 255, so the map must be taken as holding 8-bit values. Index 2 is then red
    // 200, green 5, blue 70; keeping only high bytes would turn every colour black.
    oldMap = {0, 10, 200, 255, 5, 5, 5, 5, 90, 80, 70, 60}; // 8-bit values, 2-bit indexes
    // Works out the expected colour from the map for both kinds of palette. It captures nothing,
    // which lets it convert to the plain function pointer in Case.
    const auto fromMap = [](unsigned v, unsigned, const std::vector<std::uint16_t>& m) {
        const std::size_t n = m.size() / 3;
        // The whole map decides, not the entry at hand: one value above 255 anywhere means 16-bit
        // entries, so a small entry in such a map is still shifted.
        const bool wide = *std::max_element(m.begin(), m.end()) > 255;
        std::vector<unsigned> out;
        for (int c = 0; c < 3; ++c)
            out.push_back(wide ? m[c * n + v] >> 8 : m[c * n + v]);
        return out;
    };
    const Case cases[] = {
        {"colour palette, 8-bit indexes, LZW strips", 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW,
         false, colourMap, 3, 8, fromMap},
        {"grey palette, 4-bit indexes, tiles", 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, true,
         greyMap, 1, 8,
         [](unsigned v, unsigned, const std::vector<std::uint16_t>&) {
             // The factor 17 stretches 0 to 15 over 0 to 255, matching the grey map: index 5
             // becomes 85.
             return std::vector<unsigned>{v * 17};
         }},
        {"palette of 8-bit values, 2-bit indexes", 2, 1, PHOTOMETRIC_PALETTE,
         COMPRESSION_ADOBE_DEFLATE, false, oldMap, 3, 8, fromMap},
        {"white-is-zero 8-bit",
         8,
         1,
         PHOTOMETRIC_MINISWHITE,
         COMPRESSION_LZW,
         false,
         {},
         1,
         8,
         [](unsigned v, unsigned, const std::vector<std::uint16_t>&) {
             return std::vector<unsigned>{255 - v};
         }},
        {"white-is-zero 16-bit with alpha, tiles",
         16,
         2,
         PHOTOMETRIC_MINISWHITE,
         COMPRESSION_NONE,
         true,
         {},
         2,
         16,
         [](unsigned v, unsigned a, const std::vector<std::uint16_t>&) {
             // Only the grey sample is inverted; alpha keeps its stored value.
             return std::vector<unsigned>{65535 - v, a};
         }},
        {"white-is-zero 1-bit, CCITT group 4 (a fax)",
         1,
         1,
         PHOTOMETRIC_MINISWHITE,
         COMPRESSION_CCITTFAX4,
         false,
         {},
         1,
         8,
         [](unsigned v, unsigned, const std::vector<std::uint16_t>&) {
             // A set bit is black in a white-is-zero file, so the two values become the end levels
             // 0 and 255.
             return std::vector<unsigned>{v ? 0u : 255u};
         }},
        {"black-is-zero 2-bit",
         2,
         1,
         PHOTOMETRIC_MINISBLACK,
         COMPRESSION_NONE,
         false,
         {},
         1,
         8,
         [](unsigned v, unsigned, const std::vector<std::uint16_t>&) {
             // Two bits give 0 to 3, and 255 / 3 = 85 spreads them over the full range: 2 becomes
             // 170.
             return std::vector<unsigned>{v * 85};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawTiff t{w, h, c.samples, c.bits, c.photometric, c.compression, c.tiled, {}, c.map};
        const int pixelBits = c.samples * c.bits;
        const std::size_t rowBytes = (static_cast<std::size_t>(w) * pixelBits + 7) / 8;
        // The rows must start as zeros, because samples below 16 bits are ORed into bytes they
        // share.
        t.rows.assign(rowBytes * h, 0);
        // The largest value a sample can hold, such as 3 for 2 bits.
        const unsigned top = c.bits == 16 ? 65535 : (1u << c.bits) - 1;
        // The value depends on nothing but its arguments and the case's depth, so the same call
        // yields the sample when the file is filled and again when the result is checked. The
        // product wraps in 32 bits, and the modulus, a power of two, keeps the low bits: at 8
        // bits, pixel (1, 0) gives 69. The k term makes alpha differ from grey.
        auto sampleAt = [&](int x, int y, int k) {
            return static_cast<unsigned>((x * 7 + y * 13 + k * 101 + x * y) * 2654435761u >> 12) %
                   (top + 1);
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < c.samples; ++k) {
                    const unsigned v = sampleAt(x, y, k);
                    std::uint8_t* row = &t.rows[y * rowBytes];
                    if (c.bits == 16) {
                        const auto s = static_cast<std::uint16_t>(v);
                        std::memcpy(row + 2 * (x * c.samples + k), &s, 2);
                    } else {
                        // The leftmost pixel takes the highest bits of a byte. With 2 bits, pixel
                        // 5 starts at bit 10, so its value is shifted left by 4 within byte 1. The
                        // offset leaves out k, so this branch serves only single-sample cases, and
                        // the depth must divide 8 so that no sample straddles two bytes.
                        const std::size_t bit = static_cast<std::size_t>(x) * c.bits;
                        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - c.bits - bit % 8));
                    }
                }
        const Image img = nlm::io::decodeTiff(rawTiffFile(t), "in.tif", {});
        // These stop the test on a mismatch, since the sample indexes below are computed from the
        // expected width and channel count.
        ASSERT_EQ(img.channels, c.channels);
        ASSERT_EQ(img.bitDepth, c.depth);
        ASSERT_EQ(img.width, w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::vector<unsigned> want =
                    c.expected(sampleAt(x, y, 0), c.samples > 1 ? sampleAt(x, y, 1) : 0, c.map);
                for (int k = 0; k < c.channels; ++k)
                    ASSERT_EQ(img.sample((static_cast<std::size_t>(y) * w + x) * c.channels + k),
                              static_cast<double>(want[k]))
                        << "pixel " << x << ", " << y << ", sample " << k;
            }
    }
}

TEST(Tiff, DamagedAndHostileFilesAreRefusedWithTheReason) {
    const Image img = pattern(64, 48, 3, 16);
    // A valid file to damage. It is LZW-compressed, so cutting it also takes away data that the
    // remaining strips depend on.
    const std::vector<std::uint8_t> good = libtiffFile(img, {"", 3, 16, false, COMPRESSION_LZW});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        nlm::io::ErrorCode code;
        // A piece of text the error message must contain, not the whole message.
        const char* reason;
    };
    std::vector<Case> cases;
    {
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
        cases.push_back(
            {"cut in half", cut, nlm::io::ErrorCode::corrupt, "corrupt or truncated TIFF"});
    }
    cases.push_back({"only the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 8),
                     nlm::io::ErrorCode::corrupt, "corrupt or truncated TIFF"});
    // Directories claiming 25 million pixels (beyond the limit of 16.7 million below), and
    // 16 million in a file of a few hundred bytes.
    auto withSize = [&](std::uint32_t w, std::uint32_t h) {
        // The directory claims w x h pixels, but only one row of zeros is ever written.
        const std::string path = tempPath("huge.tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // Putting all rows in one strip lets a single written row stand for the whole image, and
        // keeps the strip tables at one entry however tall the image claims to be.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        std::vector<std::uint8_t> row(w, 0);
        TIFFWriteScanline(tif, row.data(), 0, 0);
        TIFFClose(tif);
        return fileBytes(path);
    };
    cases.push_back({"beyond the pixel limit", withSize(5000, 5000),
                     nlm::io::ErrorCode::overPixelLimit, "pixels"});
    // 4000 x 4000 is 16,000,000 pixels, which passes the limit of 16,777,216, so only a comparison
    // with the file's size can refuse it.
    cases.push_back({"far more pixels than the file holds", withSize(4000, 4000),
                     nlm::io::ErrorCode::corrupt, "far too small"});
    // A 4 x 4 grey file of one row repeated, in a sample format the reader refuses.
    auto withFormat = [](std::uint16_t bits, std::uint16_t format, const void* row) {
        // The row must hold four samples of the given depth: 32 bytes for 64-bit floats, 8 for
        // 16-bit integers. It is passed untyped so that one helper serves both.
        const std::string path = tempPath("format.tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        for (int y = 0; y < 4; ++y)
            TIFFWriteScanline(tif, const_cast<void*>(row), y, 0);
        TIFFClose(tif);
        return fileBytes(path);
    };
    const double floats[4] = {0.1, 0.2, 0.3, 0.4};
    cases.push_back({"64-bit floating-point samples", withFormat(64, SAMPLEFORMAT_IEEEFP, floats),
                     nlm::io::ErrorCode::unsupported, "floating-point"});
    // Signed 16-bit samples (as OpenCV writes floats, LogLuv-coded): the format is what is
    // refused, not the depth, which unsigned samples may have.
    const std::int16_t signedRow[4] = {-3, 0, 5, 7};
    cases.push_back({"signed 16-bit samples", withFormat(16, SAMPLEFORMAT_INT, signedRow),
                     nlm::io::ErrorCode::unsupported, "16-bit signed integer samples"});
    nlm::io::ReadLimits limits;
    // The limit is 16,777,216 pixels and applies to every case, so the files other than the 5000 x
    // 5000 one have to fail for their own reason.
    limits.maxPixels = 1u << 24;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            nlm::io::decodeTiff(c.bytes, "bad.tif", limits);
            // Reached only when decoding returns normally, which is itself the failure.
            ADD_FAILURE() << "accepted";
        } catch (const nlm::io::Error& e) {
            // Both the code and the wording are checked, because several cases share a code and
            // only the message tells their reasons apart.
            EXPECT_EQ(e.code(), c.code) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// An uncompressed float RGBA TIFF holds 16 bytes a pixel, twice what a PNG or JPEG of the same
// pixels can take: a file of that size within the pixel limit is read, not refused for its size.
// Its directory claims 2920 x 2920 pixels, and the file is extended (sparse, zeros) to their
// size, which libtiff reads as the one uncompressed strip.
TEST(Tiff, FloatFilesAreNotRefusedForTheirSize) {
    // 2920 x 2920 is 8,526,400 pixels, or 136,422,400 bytes at 16 bytes each.
    const std::uint32_t side = 2920;
    const std::string path = tempPath("float.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
    std::vector<std::uint8_t> start(64, 0);
    // The raw call stores these 64 bytes as they are, so a tiny strip is enough to get a complete
    // directory without producing the pixel data.
    TIFFWriteRawStrip(tif, 0, start.data(), static_cast<tmsize_t>(start.size()));
    TIFFClose(tif);
    const std::uint64_t pixels = std::uint64_t{side} * side;
    // This has to follow TIFFClose, which writes the directory. The extra 4096 bytes leave room
    // for the header and directory on top of the pixel data, so the strip does not run past the
    // end of the file.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(16 * pixels + 4096)), 0);
    nlm::io::ReadLimits limits;
    // The limit equals the image's exact pixel count, so the test also requires that an image
    // right at the limit is accepted.
    limits.maxPixels = pixels;
    try {
        const Image img = nlm::io::readImage(path, limits);
        EXPECT_EQ(img.width, static_cast<int>(side));
        EXPECT_EQ(img.channels, 4);
        EXPECT_EQ(img.bitDepth, 32);
    } catch (const nlm::io::Error& e) {
        // Catching the error reports its message and lets the test go on to delete the large file.
        ADD_FAILURE() << e.what();
    }
    std::remove(path.c_str());
}

} // namespace
