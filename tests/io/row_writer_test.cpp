// row_writer_test.cpp - the PNG and JPEG row writers: what libpng and libjpeg read back, the
// same bytes however the rows and threads come, and the errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "error.h"
#include "exif_block.h"
#include "image.h"
#include "image_file.h"
#include "jpeg_codec.h"
#include "jpeg_row_writer.h"
#include "png_codec.h"
#include "png_row_writer.h"
#include "tiff_codec.h"

namespace {

using nlm::io::Image;
using nlm::io::PngRowFilter;
using nlm::io::PngSettings;

// Smooth gradients with noise and a few flat runs, so that every filter type wins some rows.
Image testImage(int w, int h, int c, unsigned seed) {
    Image img(w, h, c);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < c; ++k) {
                int v = (x * 7 + y * 3 + k * 50) % 256;
                if ((y / 3) % 2 == 0)
                    v += noise(rng);
                if (x % 11 == 5)
                    v = 128;
                img.pixels[(static_cast<std::size_t>(y) * w + x) * c + k] =
                    static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
    return img;
}

std::vector<std::uint8_t> contents(std::FILE* f) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return bytes;
}

// Rows handed over `piece` at a time (0: all at once), from a copy with `pad` bytes after each
// row, so a writer that ignores the stride reads the wrong bytes.
std::vector<std::uint8_t> writePng(const Image& img, const PngSettings& s, int piece = 0,
                                   int pad = 0) {
    const std::size_t rowBytes = static_cast<std::size_t>(img.width) * img.channels;
    const std::size_t stride = rowBytes + pad;
    std::vector<std::uint8_t> padded(stride * img.height, 0xEE);
    for (int y = 0; y < img.height; ++y)
        std::copy_n(&img.pixels[y * rowBytes], rowBytes, &padded[y * stride]);
    std::FILE* f = std::tmpfile();
    auto w = nlm::io::openPngWriter(f, nlm::io::headerOf(img), s, "test.png");
    const int step = piece ? piece : img.height;
    for (int y = 0; y < img.height; y += step)
        w->writeRows(&padded[y * stride], static_cast<std::ptrdiff_t>(stride),
                     std::min(step, img.height - y));
    w->finish();
    return contents(f);
}

void expectDecodesTo(const std::vector<std::uint8_t>& png, const Image& img,
                     const std::string& what) {
    const Image back = nlm::io::decodePng(png, what);
    ASSERT_EQ(back.width, img.width) << what;
    ASSERT_EQ(back.height, img.height) << what;
    ASSERT_EQ(back.channels, img.channels) << what;
    EXPECT_TRUE(back.pixels == img.pixels) << what;
}

// Every colour type, small sizes and groups of one row, a few rows and the whole image: the
// joins between groups, the dictionary from the group before and each filter's edges.
TEST(PngRowWriter, LibpngReadsBackEveryPixel) {
    const int widths[] = {1, 2, 3, 7, 33};
    const int heights[] = {1, 2, 3, 9, 40};
    const std::size_t groups[] = {1, 100, nlm::io::kPngGroupBytes};
    const PngRowFilter filters[] = {PngRowFilter::sub, PngRowFilter::up, PngRowFilter::paeth,
                                    PngRowFilter::minimumSum};
    for (int c = 1; c <= 4; ++c)
        for (int w : widths)
            for (int h : heights)
                for (std::size_t g : groups) {
                    const Image img = testImage(w, h, c, static_cast<unsigned>(w * 131 + h));
                    const PngRowFilter f = filters[(w + h + c) % 4];
                    PngSettings s{nlm::io::kDefaultPngLevel, 1, f, g};
                    const std::string what = std::to_string(w) + "x" + std::to_string(h) + "x" +
                                             std::to_string(c) + " group " + std::to_string(g);
                    const std::vector<std::uint8_t> one = writePng(img, s);
                    expectDecodesTo(one, img, what);
                    s.threads = 3;
                    EXPECT_TRUE(writePng(img, s, 2, 5) == one) << what << ", 3 threads";
                }
}

// Rows longer than the deflate window (the dictionary is part of one row) and rows so short
// that the window spans many of them, at every level.
TEST(PngRowWriter, EveryLevelAcrossGroupEdges) {
    const struct {
        int w, h, c;
        std::size_t group;
    } cases[] = {{12000, 6, 3, 1}, {9000, 5, 4, 40000}, {40, 3000, 1, 5000}, {300, 400, 2, 7000}};
    for (const auto& k : cases) {
        const Image img = testImage(k.w, k.h, k.c, 7);
        for (int level = 0; level <= 9; ++level) {
            const std::string what =
                std::to_string(k.w) + "x" + std::to_string(k.h) + " level " + std::to_string(level);
            PngSettings s{level, 1, PngRowFilter::minimumSum, k.group};
            const std::vector<std::uint8_t> one = writePng(img, s);
            expectDecodesTo(one, img, what);
            s.threads = 4;
            EXPECT_TRUE(writePng(img, s, 7) == one) << what << ", 4 threads";
        }
    }
}

TEST(PngRowWriter, WrongRowCountsAreErrors) {
    const Image img = testImage(5, 4, 3, 1);
    std::FILE* f = std::tmpfile();
    {
        auto w = nlm::io::openPngWriter(f, nlm::io::headerOf(img), {}, "few.png");
        w->writeRows(img.pixels.data(), 15, 3);
        EXPECT_THROW(w->finish(), nlm::io::Error);
    }
    {
        auto w = nlm::io::openPngWriter(f, nlm::io::headerOf(img), {}, "many.png");
        EXPECT_THROW(w->writeRows(img.pixels.data(), 0, 5), nlm::io::Error);
    }
    std::fclose(f);
    EXPECT_THROW(nlm::io::openPngWriter(f, nlm::io::ImageHeader{0, 4, 3, {}, {}}, {}, "empty.png"),
                 nlm::io::Error);
}

// A full disk is "cannot write" with the reason, for both formats, wherever the bytes stop:
// in the header (PNG), or in the data once libjpeg's buffer fills.
TEST(RowWriters, FullDiskIsAWriteError) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    std::setvbuf(full, nullptr, _IONBF, 0);
    const Image img = testImage(300, 200, 3, 2);
    const auto expectWriteError = [&](auto&& write, const char* what) {
        try {
            write();
            ADD_FAILURE() << what << ": no error";
        } catch (const nlm::io::Error& e) {
            EXPECT_NE(std::string(e.what()).find("out.img: cannot write: No space left"),
                      std::string::npos)
                << what << ": " << e.what();
        }
    };
    expectWriteError([&] { nlm::io::openPngWriter(full, nlm::io::headerOf(img), {}, "out.img"); },
                     "PNG");
    expectWriteError(
        [&] {
            auto w = nlm::io::openJpegWriter(full, nlm::io::headerOf(img), {95}, "out.img");
            w->writeRows(img.pixels.data(), 900, img.height);
            w->finish();
        },
        "JPEG");
    std::fclose(full);
    // TIFF with an Exif directory, which is written while the writer is being opened, through
    // the stream's buffer (the header fits in it, so the disk is found full only there): the
    // failure is a write error, and leaves nothing of libtiff's behind (the sanitizer build
    // checks for leaks).
    std::FILE* buffered = std::fopen("/dev/full", "wb");
    ASSERT_NE(buffered, nullptr);
    nlm::io::ExifTags tags;
    tags.exif.push_back(nlm::io::ExifEntry{36867, 2, 5, {'2', '0', '2', '7', 0}});
    nlm::io::ImageHeader header = nlm::io::headerOf(img);
    header.exif = nlm::io::exifBlock(tags);
    expectWriteError([&] { nlm::io::openTiffWriter(buffered, header, "out.img"); }, "TIFF");
    std::fclose(buffered);
}

std::vector<std::uint8_t> writeJpeg(const Image& img, int quality) {
    std::FILE* f = std::tmpfile();
    auto w = nlm::io::openJpegWriter(f, nlm::io::headerOf(img), {quality}, "test.jpg");
    for (int y = 0; y < img.height; ++y)
        w->writeRows(&img.pixels[static_cast<std::size_t>(y) * img.width * img.channels], 0, 1);
    w->finish();
    return contents(f);
}

// Alpha is dropped row by row: the file is the one its colour channels alone make.
TEST(JpegRowWriter, DropsAlpha) {
    for (int c : {2, 4}) {
        const Image withAlpha = testImage(37, 23, c, 5);
        const int keep = nlm::io::colourChannels(c);
        Image colour(37, 23, keep);
        for (std::size_t i = 0; i < colour.pixelCount(); ++i)
            std::copy_n(&withAlpha.pixels[i * c], keep, &colour.pixels[i * keep]);
        const std::vector<std::uint8_t> expected = writeJpeg(colour, 90);
        EXPECT_TRUE(writeJpeg(withAlpha, 90) == expected) << c << " channels";
        EXPECT_EQ(nlm::io::decodeJpeg(expected, "test.jpg").channels, keep);
    }
}

} // namespace

// 16-bit PNG keeps every sample, through the whole-image encoder and through the row writer.
TEST(SixteenBitPng, BothWritersRoundTripEverySample) {
    nlm::io::Image img(23, 9, 4, 16);
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>(i * 131u + (i >> 3));
    const nlm::io::Image fromMemory =
        nlm::io::decodePng(nlm::io::encodePng(img, "mem.png"), "mem.png", {});
    EXPECT_EQ(fromMemory.bitDepth, 16);
    EXPECT_EQ(fromMemory.pixels, img.pixels);
    const std::string path = testing::TempDir() + "/rows16.png";
    nlm::io::writeImageFile(path, img, {});
    const nlm::io::Image fromFile = nlm::io::readImage(path);
    EXPECT_EQ(fromFile.bitDepth, 16);
    EXPECT_EQ(fromFile.pixels, img.pixels);
    std::remove(path.c_str());
}
