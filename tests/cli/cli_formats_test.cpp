// cli_formats_test.cpp - every input kind in, the right kind out, alpha carried through.
#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "exif_block.h"
#include "image_file.h"
#include "nlmeans_image.h"
#include "scene/scene.h"

using clitest::runCli;
using clitest::TempDir;

namespace {

// A noisy scene with a varying alpha ramp in channel 1 or 3 when asked for.
nlm::io::Image noisyInput(int channels) {
    // The scene is made without alpha, so the noise touches colour alone: 2 channels ask for a
    // 1-channel scene, 4 for a 3-channel one. The seed is fixed, which OutputMayBeTheInput needs
    // to get the same picture twice.
    const nlm::io::Image colour =
        nlm::addGaussianNoise(nlm::makeScene(48, 40, nlm::io::colourChannels(channels)), 12, 7);
    if (!nlm::io::hasAlpha(channels))
        return colour;
    nlm::io::Image img(colour.width, colour.height, channels);
    const int c = nlm::io::colourChannels(channels);
    for (std::size_t i = 0; i < img.pixelCount(); ++i) {
        // Source and target have different strides. For RGBA, pixel 2 is copied from samples 6 to
        // 8 to samples 8 to 10, and sample 11 is left for alpha.
        for (int ch = 0; ch < c; ++ch)
            img.pixels[i * channels + ch] = colour.pixels[i * c + ch];
        // 37 and 256 have no common factor, so 256 pixels in a row take all 256 alpha values: 0,
        // 37, 74 and so on. A swapped or filtered alpha therefore shows.
        img.pixels[i * channels + c] = static_cast<std::uint8_t>((i * 37) % 256);
    }
    return img;
}

// One conversion: the kind of input, both file names, whose extensions choose the formats, and the
// number of channels the output must have.
struct FormatCase {
    const char* name;
    int inputChannels;
    const char* inputFile;
    const char* outputFile;
    int outputChannels;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class Formats : public ::testing::TestWithParam<FormatCase> {};

// Writes an input, runs the tool and reads the result back. The format is checked on the first
// byte, the colours against the stored input and alpha against the original picture.
TEST_P(Formats, DenoisesIntoTheFormatOfTheOutputName) {
    const FormatCase& fc = GetParam();
    TempDir dir;
    const nlm::io::Image input = noisyInput(fc.inputChannels);
    nlm::io::writeImageFile(dir.file(fc.inputFile), input, {98});
    const nlm::io::Image stored = nlm::io::readImage(dir.file(fc.inputFile)); // after JPEG loss

    const auto r = runCli({"--sigma", "12", dir.file(fc.inputFile), dir.file(fc.outputFile)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress bar or chatter when stderr is not a terminal";

    const std::vector<std::uint8_t> bytes = clitest::readBytes(dir.file(fc.outputFile));
    // The rows write only PNG or JPEG, so anything else is taken as JPEG below: 0x89 begins the
    // PNG signature and 0xFF a JPEG's start marker. The name out.JPG also checks an upper-case
    // extension.
    const bool png = nlm::io::formatForName(fc.outputFile) == nlm::io::ImageFormat::png;
    // Stops an empty or tiny file before bytes[0] is read.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes[0], png ? 0x89 : 0xFF) << "content follows the extension";

    const nlm::io::Image out = nlm::io::readImage(dir.file(fc.outputFile));
    ASSERT_EQ(out.width, input.width);
    ASSERT_EQ(out.height, input.height);
    ASSERT_EQ(out.channels, fc.outputChannels);

    const int c = nlm::io::colourChannels(input.channels);
    // Counts colour samples that differ from the stored input, each comparison adding 0 or 1. For
    // 48 x 40 RGB, more than 2880 of 5760 must have changed, so a tool that merely copied a PNG
    // would fail.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < out.pixelCount(); ++i) {
        for (int ch = 0; ch < c; ++ch)
            changed += out.pixels[i * out.channels + ch] != stored.pixels[i * stored.channels + ch];
        // Alpha must match exactly. The rows with alpha go from PNG to PNG, so no JPEG loss can
        // enter.
        if (nlm::io::hasAlpha(out.channels))
            ASSERT_EQ(out.pixels[i * out.channels + c], input.pixels[i * input.channels + c])
                << "alpha of pixel " << i;
    }
    EXPECT_GT(changed, out.pixelCount() * c / 2) << "the colour channels were filtered";
}

INSTANTIATE_TEST_SUITE_P(Cli, Formats,
                         ::testing::Values(FormatCase{"GreyPng", 1, "in.png", "out.png", 1},
                                           FormatCase{"GreyAlphaPng", 2, "in.png", "out.png", 2},
                                           FormatCase{"RgbPng", 3, "in.png", "out.png", 3},
                                           FormatCase{"RgbaPng", 4, "in.png", "out.png", 4},
                                           FormatCase{"RgbJpegToPng", 3, "in.jpg", "out.png", 3},
                                           FormatCase{"GreyJpegToJpeg", 1, "in.jpeg", "out.JPG", 1},
                                           FormatCase{"RgbPngToJpeg", 3, "in.png", "out.jpg", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 16-bit PNG: 16-bit PNG out with the image library's 16-bit samples (sigma given in 8-bit
// levels, so 257 times it in 16-bit ones); --depth 8 and JPEG output are those samples rounded
// to 8 bits; --compare measures against a 16-bit clean image; alpha is kept.
TEST(CliFormats, SixteenBitPngStaysSixteenBit) {
    // Three channels cover colour without alpha, two cover grey with alpha.
    for (int channels : {3, 2}) {
        SCOPED_TRACE(channels);
        TempDir dir;
        const int w = 48, h = 36;
        const nlm::io::Image clean8 = nlm::makeScene(w, h, channels);
        nlm::io::Image clean = nlm::io::withBitDepth(clean8, 16);
        nlm::io::Image noisy = clean;
        std::uint32_t state = 7;
        for (std::size_t i = 0; i < clean.pixelCount() * channels; ++i) {
            // A linear congruential generator whose unsigned arithmetic wraps at 32 bits. The
            // fixed start gives the same noise in each run, and the upper half is used because the
            // low bits of such a generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            // The remainder lies in 0 to 16000, so the noise lies in -8000 to 8000. Nearly uniform
            // noise of that width has a standard deviation of about 8000 / 1.732 = 4619, and 4619
            // / 257 is about 18, the sigma passed below.
            const int noise = static_cast<int>(state >> 16) % 16001 - 8000; // about 18 levels
            // Without the clamp, 65000 + 8000 = 73000 would wrap to 7464 in the 16-bit conversion,
            // turning a bright sample dark.
            const int v = std::clamp(static_cast<int>(clean.sample(i)) + noise, 0, 65535);
            const std::uint16_t s = static_cast<std::uint16_t>(v);
            // `pixels` holds bytes, so sample i starts at byte 2 * i. Copying the two bytes avoids
            // reading the buffer through a pointer of another type. The loop covers alpha as well.
            std::memcpy(noisy.pixels.data() + 2 * i, &s, 2);
        }
        nlm::io::writeImageFile(dir.file("clean.png"), clean, {95});
        nlm::io::writeImageFile(dir.file("noisy.png"), noisy, {95});
        // The library is later given noisy.pixels directly while the tool reads the file; the two
        // results can be compared only if the file holds exactly these samples.
        ASSERT_EQ(nlm::io::readImage(dir.file("noisy.png")).pixels, noisy.pixels);
        const auto r = runCli({"--sigma", "18", "--compare", dir.file("clean.png"),
                               dir.file("noisy.png"), dir.file("out.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<double> db = clitest::psnrLines(r.out);
        ASSERT_EQ(db.size(), 2u) << r.out;
        // The second figure must beat the first by more than 2 dB.
        EXPECT_GT(db[1], db[0] + 2.0) << r.out;
        const nlm::io::Image out = nlm::io::readImage(dir.file("out.png"));
        ASSERT_EQ(out.bitDepth, 16);

        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.sample_type = NLMEANS_SAMPLE_UINT16;
        s.options.sigma = 18.0 * 257.0;
        // A byte buffer of the input's size, whatever the sample type, so that it can be compared
        // directly with the pixels read back.
        std::vector<std::uint8_t> expected(noisy.pixels.size());
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(noisy.rowBytes());
        ASSERT_EQ(nlmeans_denoise_ex(noisy.pixels.data(), stride, expected.data(), stride, w, h,
                                     channels, &s, nullptr),
                  NLMEANS_OK);
        EXPECT_EQ(out.pixels, expected);

        // With two channels the JPEG run has no place for alpha; only its status is checked here,
        // not what it prints.
        for (const char* name : {"out8.png", "out.jpg"}) {
            const auto r8 =
                runCli({"--sigma", "18", "--depth", "8", dir.file("noisy.png"), dir.file(name)});
            ASSERT_EQ(r8.status, 0) << r8.err;
        }
        const nlm::io::Image out8 = nlm::io::readImage(dir.file("out8.png"));
        ASSERT_EQ(out8.bitDepth, 8);
        // The reference is the 16-bit result reduced to 8 bits. Reducing the input first and
        // filtering afterwards would round at a different point and could give other values.
        EXPECT_EQ(out8.pixels, nlm::io::withBitDepth(out, 8).pixels);
        EXPECT_EQ(nlm::io::readImage(dir.file("out.jpg")).bitDepth, 8);
    }
    // An 8-bit input written at 16 bits is the same picture times 257.
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(20, 16, 1), {95});
    ASSERT_EQ(runCli({"--sigma", "5", dir.file("in.png"), dir.file("a.png")}).status, 0);
    ASSERT_EQ(
        runCli({"--sigma", "5", "--depth", "16", dir.file("in.png"), dir.file("b.png")}).status, 0);
    // The filter result must not depend on the output depth; only the written samples are widened,
    // 100 becoming 25700 for example.
    EXPECT_EQ(nlm::io::readImage(dir.file("b.png")).pixels,
              nlm::io::withBitDepth(nlm::io::readImage(dir.file("a.png")), 16).pixels);
}

// TIFF in, TIFF out: the depth, channels, ICC profile and XMP kept, the samples the library's.
TEST(CliFormats, TiffStaysTiff) {
    for (int depth : {16, 8}) {
        SCOPED_TRACE(depth);
        TempDir dir;
        nlm::io::Image in = nlm::io::withBitDepth(nlm::makeScene(40, 30, 4), depth);
        // Not a real profile, just 200 equal bytes: the tool has to hand the profile through
        // without interpreting it.
        in.icc = std::vector<std::uint8_t>(200, 3);
        const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>rating 5</x:xmpmeta>";
        in.xmp.assign(xmp.begin(), xmp.end());
        nlm::io::writeImageFile(dir.file("in.tif"), in, {95});
        // The two names use both spellings of the extension, .tif and .tiff.
        const auto r = runCli({"--sigma", "12", dir.file("in.tif"), dir.file("out.tiff")});
        ASSERT_EQ(r.status, 0) << r.err;
        const nlm::io::Image out = nlm::io::readImage(dir.file("out.tiff"));
        EXPECT_EQ(out.bitDepth, depth);
        EXPECT_EQ(out.channels, 4);
        EXPECT_EQ(out.icc, in.icc);
        EXPECT_EQ(out.xmp, in.xmp);
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.sample_type = depth == 16 ? NLMEANS_SAMPLE_UINT16 : NLMEANS_SAMPLE_UINT8;
        // Sigma is in the units of the samples, so 12 levels become 12 * 257 = 3084 at 16 bits and
        // stay 12 at 8 bits.
        s.options.sigma = depth == 16 ? 12.0 * 257.0 : 12.0;
        std::vector<std::uint8_t> expected(in.pixels.size());
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(in.rowBytes());
        // Filters the picture in memory, not the file read back, which works because the TIFF is
        // expected to hold the samples without loss.
        ASSERT_EQ(nlmeans_denoise_ex(in.pixels.data(), stride, expected.data(), stride, in.width,
                                     in.height, 4, &s, nullptr),
                  NLMEANS_OK);
        EXPECT_EQ(out.pixels, expected);
    }
}

// A float TIFF stays float (TIFF out) with the image library's float samples, sigma in 8-bit
// levels (so 12 / 255 in the floats' units); PNG out is its 16-bit levels.
TEST(CliFormats, FloatTiffStaysFloat) {
    TempDir dir;
    const nlm::io::Image in = nlm::io::withBitDepth(nlm::makeScene(36, 28, 3), 32);
    nlm::io::writeImageFile(dir.file("in.tif"), in, {95});
    ASSERT_EQ(runCli({"--sigma", "12", dir.file("in.tif"), dir.file("out.tif")}).status, 0);
    // The same input goes to both formats, so the PNG can be checked against the float result
    // below.
    ASSERT_EQ(runCli({"--sigma", "12", dir.file("in.tif"), dir.file("out.png")}).status, 0);
    const nlm::io::Image out = nlm::io::readImage(dir.file("out.tif"));
    ASSERT_EQ(out.bitDepth, 32);
    nlmeans_settings s = NLMEANS_SETTINGS_INIT;
    s.sample_type = NLMEANS_SAMPLE_FLOAT32;
    s.options.sigma = 12.0 / 255.0;
    std::vector<std::uint8_t> expected(in.pixels.size());
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(in.rowBytes());
    ASSERT_EQ(nlmeans_denoise_ex(in.pixels.data(), stride, expected.data(), stride, in.width,
                                 in.height, 3, &s, nullptr),
              NLMEANS_OK);
    // The floats are compared as bytes, without a tolerance, so a difference in the last bit of
    // one sample fails.
    EXPECT_EQ(out.pixels, expected);
    const nlm::io::Image png = nlm::io::readImage(dir.file("out.png"));
    EXPECT_EQ(png.bitDepth, 16);
    // PNG has no float samples. The expected levels come from the filtered float picture, so the
    // conversion has to follow the filtering.
    EXPECT_EQ(png.pixels, nlm::io::withBitDepth(out, 16).pixels);
}

// --colour-mode luma-chroma on 16-bit PNG and TIFF and on float TIFF: the image library's bytes
// for that sample type, sigma and chroma sigma given in 8-bit levels.
TEST(CliFormats, LumaChromaOnDeepSamples) {
    struct Case {
        const char* name;
        int depth, channels;
        double chroma; // 0: follows sigma
    };
    const Case cases[] = {
        {"in.png", 16, 3, 0.0}, {"in.tif", 16, 4, 30.0}, {"in.tiff", 32, 3, 25.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const nlm::io::Image in =
            nlm::io::withBitDepth(nlm::makeScene(40, 31, c.channels), c.depth);
        nlm::io::writeImageFile(dir.file(c.name), in, {95});
        // Skips the two letters "in" and keeps the extension: "in.tiff" gives "out.tiff".
        const std::string out = dir.file(std::string("out") + (c.name + 2));
        std::vector<std::string> args = {"--sigma", "14", "--colour-mode", "luma-chroma"};
        // Leaving the option out when chroma is 0 tests the tool's default against a chroma_sigma
        // of 0 in the library call below.
        if (c.chroma > 0)
            args.insert(args.end(), {"--chroma-sigma", std::to_string(c.chroma)});
        args.insert(args.end(), {dir.file(c.name), out});
        const auto r = runCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const nlm::io::Image written = nlm::io::readImage(out);
        ASSERT_EQ(written.bitDepth, c.depth);
        // The factor from 8-bit levels to the sample's units: a sigma of 14 becomes 3598 at 16
        // bits and about 0.055 for floats. The choice has two branches, so a row with 8-bit
        // samples would need a third.
        const double levels = c.depth == 16 ? 257.0 : 1.0 / 255.0;
        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.sample_type = c.depth == 16 ? NLMEANS_SAMPLE_UINT16 : NLMEANS_SAMPLE_FLOAT32;
        s.colour_mode = NLMEANS_COLOUR_LUMA_CHROMA;
        s.options.sigma = 14.0 * levels;
        s.chroma_sigma = c.chroma * levels;
        std::vector<std::uint8_t> expected(in.pixels.size());
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(in.rowBytes());
        nlmeans_result result = NLMEANS_RESULT_INIT;
        ASSERT_EQ(nlmeans_denoise_ex(in.pixels.data(), stride, expected.data(), stride, in.width,
                                     in.height, c.channels, &s, &result),
                  NLMEANS_OK);
        // The pixels would also agree if both sides had fallen back to another colour mode; the
        // reported mode rules that out.
        EXPECT_EQ(result.colour_mode, NLMEANS_COLOUR_LUMA_CHROMA);
        EXPECT_EQ(written.pixels, expected);
    }
}

// A JPEG's Exif block reaches a TIFF output (orientation 3 in its main directory, the Exif
// directory's ISO, the GPS directory); a damaged block is left out with a warning and the TIFF is
// still written.
TEST(CliFormats, JpegExifIntoTiffOrAWarning) {
    nlm::io::ExifTags tags;
    // The fields are tag, type, count and value bytes. Type 3 is an unsigned 16-bit number in
    // Exif, stored here with the low byte first, so {3, 0} is 3.
    tags.main.push_back({nlm::io::kOrientationTag, 3, 1, {3, 0}});
    // Low byte first again: 0x90 + 256 * 0x01 = 400, the value expected when the block is read
    // back.
    tags.exif.push_back({34855, 3, 1, {0x90, 0x01}});
    tags.gps.push_back({0, 1, 4, {2, 3, 0, 0}}); // GPSVersionID
    const std::vector<std::uint8_t> block = nlm::io::exifBlock(tags);
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        TempDir dir;
        nlm::io::Image in = nlm::makeScene(24, 20, 3);
        in.exif = block;
        if (damaged)
            in.exif.resize(in.exif.size() - 6); // the Exif directory's end cut off
        // The damaged block goes into the JPEG as it is, so the tool is the one that has to notice
        // it.
        nlm::io::writeImageFile(dir.file("in.jpg"), in, {95});
        const auto r = runCli({"--sigma", "8", dir.file("in.jpg"), dir.file("out.tif")});
        ASSERT_EQ(r.status, 0) << r.err;
        const nlm::io::Image out = nlm::io::readImage(dir.file("out.tif"));
        EXPECT_EQ(out.width, 24);
        // Compares two truth values, so the warning must appear in the damaged round and must be
        // absent in the intact one.
        EXPECT_EQ(r.err.find("Exif block damaged") != std::string::npos, damaged) << r.err;
        std::string why;
        const auto back = nlm::io::parseExifBlock(out.exif, why);
        // In the damaged round nothing parseable may reach the TIFF; a partly rescued block would
        // fail here as well.
        EXPECT_EQ(back.has_value(), !damaged) << why;
        if (back) {
            // Exactly one tag per directory: a lost tag fails, and so does a directory that comes
            // back with extra entries.
            ASSERT_EQ(back->main.size(), 1u);
            EXPECT_EQ(nlm::io::unsignedValue(back->main[0]), 3u);
            ASSERT_EQ(back->exif.size(), 1u);
            EXPECT_EQ(nlm::io::unsignedValue(back->exif[0]), 400u);
            ASSERT_EQ(back->gps.size(), 1u);
            EXPECT_EQ(back->gps[0].value, tags.gps[0].value);
        }
    }
}

// JPEG cannot store alpha. Losing it is reported as a warning and the run still succeeds, so the
// status is 0 although stderr is not empty.
TEST(CliFormats, RgbaToJpegDropsAlphaWithAWarning) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), noisyInput(4), {95});
    const auto r = runCli({"--sigma", "10", dir.file("in.png"), dir.file("out.jpg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("alpha dropped"), std::string::npos) << r.err;
    EXPECT_EQ(nlm::io::readImage(dir.file("out.jpg")).channels, 3);
}

TEST(CliFormats, PaletteLowBitDepthAndInterlacedPngAreRead) {
    TempDir dir;
    const int w = 24, h = 20;
    std::vector<std::uint8_t> indexes(w * h), palette;
    // Sixteen entries whose red, green and blue are never all equal, for instance 240, 15, 120 for
    // the last. The picture is therefore truly coloured, and three channels are expected from it.
    for (int i = 0; i < 16; ++i)
        palette.insert(palette.end(),
                       {std::uint8_t(i * 16), std::uint8_t(255 - i * 16), std::uint8_t(i * 8)});
    // The remainder keeps each index inside the 16 palette entries. Adding the row number shifts
    // the pattern from row to row: row 0 starts with index 0 and row 1 with (168 + 1) % 16 = 9.
    for (int i = 0; i < w * h; ++i)
        indexes[i] = static_cast<std::uint8_t>((i * 7 + i / w) % 16);
    clitest::writeRawPng(dir.file("palette.png"), w, h, PNG_COLOR_TYPE_PALETTE, 8, indexes,
                         palette);

    // 1-bit grey: bytes hold 8 pixels each.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>((w + 7) / 8) * h);
    for (std::size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 29));
    clitest::writeRawPng(dir.file("bits.png"), w, h, PNG_COLOR_TYPE_GRAY, 1, bits);

    // Adam7-interlaced RGB with the same pixels as a plain one must give the same output.
    const nlm::io::Image rgb = nlm::addGaussianNoise(nlm::makeScene(w, h, 3), 15, 4);
    clitest::writeRawPng(dir.file("plain.png"), w, h, PNG_COLOR_TYPE_RGB, 8, rgb.pixels);
    // The last argument asks for interlacing, and the empty one before it stands for the unused
    // palette.
    clitest::writeRawPng(dir.file("adam7.png"), w, h, PNG_COLOR_TYPE_RGB, 8, rgb.pixels, {}, true);

    struct Case {
        const char* file;
        int channels;
    };
    // The order matters: each round overwrites out.png, and the comparison after the loop needs
    // the result of adam7.png, which therefore has to stay last.
    for (const Case& c : {Case{"palette.png", 3}, Case{"bits.png", 1}, Case{"adam7.png", 3}}) {
        const auto r = runCli({"--sigma", "20", dir.file(c.file), dir.file("out.png")});
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        const nlm::io::Image out = nlm::io::readImage(dir.file("out.png"));
        EXPECT_EQ(out.channels, c.channels) << c.file;
        EXPECT_EQ(out.width, w) << c.file;
    }
    // Uses the same sigma as the loop, since otherwise the two outputs could differ for a reason
    // other than interlacing.
    ASSERT_EQ(runCli({"--sigma", "20", dir.file("plain.png"), dir.file("plain_out.png")}).status,
              0);
    EXPECT_EQ(nlm::io::readImage(dir.file("out.png")).pixels,
              nlm::io::readImage(dir.file("plain_out.png")).pixels)
        << "interlaced input decodes to the same pixels";
}

TEST(CliFormats, TinyAndFlatImagesSurviveTheBorder) {
    // Borders far wider than the image, a single row or column, and a noiseless image
    // whose estimated sigma is 0.
    struct Case {
        int w, h, channels;
        bool flat;
    };
    const Case cases[] = {
        {1, 1, 3, false}, {1, 9, 1, false}, {7, 1, 3, false}, {2, 3, 4, false}, {30, 20, 3, true}};
    for (const Case& c : cases) {
        TempDir dir;
        nlm::io::Image img(c.w, c.h, c.channels);
        // The values run from 0 to 250 and do not repeat within 251 samples, because 251 is prime.
        // With four channels alpha is filled in the same way.
        for (std::size_t i = 0; i < img.pixels.size(); ++i)
            img.pixels[i] = c.flat ? 90 : static_cast<std::uint8_t>(i * 53 % 251);
        nlm::io::writeImageFile(dir.file("in.png"), img, {95});
        // No --sigma here, so the noise has to be estimated even from a single pixel.
        const auto r = runCli({dir.file("in.png"), dir.file("out.png")});
        ASSERT_EQ(r.status, 0) << c.w << "x" << c.h << ": " << r.err;
        const nlm::io::Image out = nlm::io::readImage(dir.file("out.png"));
        EXPECT_EQ(out.width, c.w);
        EXPECT_EQ(out.height, c.h);
        EXPECT_EQ(out.channels, c.channels);
        // Allows one level of rounding around 90; a larger step would mean that the border or a
        // sigma of 0 had disturbed the picture.
        if (c.flat)
            for (std::uint8_t v : out.pixels)
                ASSERT_NEAR(v, 90, 1) << "a flat image stays flat";
    }
}

TEST(CliFormats, OutputDirTakesSeveralInputs) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file("a.png"), noisyInput(3), {95});
    nlm::io::writeImageFile(dir.file("b.jpg"), noisyInput(1), {95});
    // The output folder is not created beforehand, so the tool has to make it. Each output keeps
    // its input's name and therefore its format.
    const auto r = runCli(
        {"--sigma", "8", dir.file("a.png"), dir.file("b.jpg"), "--output-dir", dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlm::io::readImage(dir.file("out/a.png")).channels, 3);
    EXPECT_EQ(nlm::io::readImage(dir.file("out/b.jpg")).channels, 1);
}

// Filters one picture twice, once into a new file and once onto itself. Equal files show that the
// input is fully read before it is replaced.
TEST(CliFormats, OutputMayBeTheInput) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), noisyInput(3), {95});
    nlm::io::writeImageFile(dir.file("same.png"), noisyInput(3), {95});
    ASSERT_EQ(runCli({"--sigma", "12", dir.file("in.png"), dir.file("separate.png")}).status, 0);
    const auto r = runCli({"--sigma", "12", dir.file("same.png"), dir.file("same.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compares the whole files and not just the pixels, so the encoding must agree too.
    EXPECT_EQ(clitest::readBytes(dir.file("same.png")),
              clitest::readBytes(dir.file("separate.png")));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "same.png", "separate.png"}))
        << "no temporary file left behind";
}

} // namespace

namespace {

TEST(CliFormats, ExifAndColourProfileAreCarriedThrough) {
    // A big-endian TIFF header with an empty first IFD; an opaque profile. Only JPEG keeps a
    // profile that libpng would not validate, so it is carried JPEG to JPEG; PNG cannot hold
    // it, and a profile costs the profile there, not the picture.
    const std::vector<std::uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x5A};
    // An opaque run of equal bytes that lacks a valid profile header.
    const std::vector<std::uint8_t> icc(300, 0x33);
    struct Case {
        const char* in;
        const char* out;
        bool icc;     // the input carries the profile
        bool iccKept; // and the output still does
    };
    // Carrying Exif is tried in every pairing of PNG and JPEG; the profile goes in with JPEG
    // inputs only. The last row is the one where a profile is present and must be lost without
    // failing the run.
    const Case cases[] = {{"in.png", "out.png", false, false},
                          {"in.jpg", "out.jpg", true, true},
                          {"in.jpg", "out.png", false, false},
                          {"in.png", "out.jpg", false, false},
                          {"in.jpg", "out.png", true, false}};
    for (const Case& c : cases) {
        TempDir dir;
        nlm::io::Image img = nlm::addGaussianNoise(nlm::makeScene(32, 24, 3), 10, 2);
        img.exif = exif;
        if (c.icc)
            img.icc = icc;
        nlm::io::writeImageFile(dir.file(c.in), img, {95});
        const auto r = runCli({"--sigma", "10", dir.file(c.in), dir.file(c.out)});
        ASSERT_EQ(r.status, 0) << r.err;
        const nlm::io::Image out = nlm::io::readImage(dir.file(c.out));
        // The block has to come back byte for byte. Its final 0x5A lies behind the empty
        // directory, so a block rebuilt from parsed tags would lose it.
        EXPECT_EQ(out.exif, exif) << c.in << " -> " << c.out;
        // A dropped profile reads back as an empty vector.
        EXPECT_EQ(out.icc, c.iccKept ? icc : std::vector<std::uint8_t>())
            << c.in << " -> " << c.out;
    }
}

} // namespace

namespace {

// What a JPEG file's frame header says: progressive (SOF2) or not, and the luma component's
// sampling factors (0x22 for 4:2:0, 0x21 for 4:2:2, 0x11 for 4:4:4); read from the bytes, not
// through the reader under test.
struct Frame {
    bool progressive = false;
    // Stays -1 when no frame header is found, which matches none of the expected factors.
    int lumaSampling = -1;
};

Frame frameOf(const std::vector<std::uint8_t>& b) {
    // Starts behind the two bytes of the start marker and goes from segment to segment. The bound
    // keeps i + 11, the furthest byte read below, inside the file.
    for (std::size_t i = 2; i + 11 < b.size();) {
        if (b[i] != 0xFF)
            break;
        const int marker = b[i + 1];
        // Big-endian, and it counts its own two bytes but not the marker. The step is therefore 2
        // + length: a first segment of length 16 leads from offset 2 to offset 20.
        const std::size_t length = std::size_t{b[i + 2]} << 8 | b[i + 3];
        // C0 and C1 are the sequential Huffman frames, C2 the progressive one. From the marker,
        // the sampling byte of the first component is at 2 + 2 + 1 + 2 + 2 + 1 + 1 = 11.
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
            return {marker == 0xC2, b[i + 11]}; // length, precision, height, width, count, id
        i += 2 + length;
    }
    return {};
}

// Before: a 4:2:0 progressive quality-90 JPEG came back 4:4:4 baseline quality 95.
TEST(CliFormats, JpegToJpegFollowsTheInputUnlessTold) {
    // A quality of 0 marks a PNG input, which has no JPEG settings to follow; its rows expect the
    // tool's defaults or the options given.
    struct Case {
        const char* what;
        const char* input;
        nlm::io::ChromaSampling sampling;
        bool progressive;
        int quality;
        std::vector<std::string> options;
        int expectQuality, expectSampling;
        bool expectProgressive;
    };
    const Case cases[] = {
        {"4:2:0 progressive q90", "in.jpg", {2, 2}, true, 90, {}, 90, 0x22, true},
        {"4:2:2 baseline q75", "in.jpg", {2, 1}, false, 75, {}, 75, 0x21, false},
        {"4:4:4 baseline q97", "in.jpg", {1, 1}, false, 97, {}, 97, 0x11, false},
        {"overridden",
         "in.jpg",
         {2, 2},
         false,
         90,
         {"--quality", "80", "--subsampling", "444", "--progressive"},
         80,
         0x11,
         true},
        {"from PNG: today's default", "in.png", {}, false, 0, {}, 95, 0x11, false},
        {"from PNG, told",
         "in.png",
         {},
         false,
         0,
         {"--subsampling=420", "--quality=92"},
         92,
         0x22,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The 95 is a filler for the PNG rows, where no JPEG is written at this point.
        nlm::io::WriteOptions written(c.quality ? c.quality : 95);
        written.jpegSampling = c.sampling;
        written.jpegProgressive = c.progressive;
        nlm::io::writeImageFile(dir.file(c.input),
                                nlm::addGaussianNoise(nlm::makeScene(64, 48, 3), 8, 3), written);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--sigma", "8", dir.file(c.input), dir.file("out.jpg")});
        const auto r = runCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Frame frame = frameOf(clitest::readBytes(dir.file("out.jpg")));
        EXPECT_EQ(frame.lumaSampling, c.expectSampling);
        EXPECT_EQ(frame.progressive, c.expectProgressive);
        const nlm::io::Image out = nlm::io::readImage(dir.file("out.jpg"));
        // JPEG has no field for quality, so the reader has to work it out from the quantisation
        // tables. That makes this a check of the tables the tool wrote.
        EXPECT_EQ(out.jpegQuality, c.expectQuality);
        if (c.quality) { // the input's own frame, as the reader saw it
            const nlm::io::Image in = nlm::io::readImage(dir.file(c.input));
            EXPECT_EQ(in.jpegSampling, c.sampling);
            EXPECT_EQ(in.jpegProgressive, c.progressive);
            // ... and its tables, in natural order (entry 2 is row 0, entry 8 row 1), which the
            // automatic choice is given: Y on table 0, Cb and Cr on table 1.
            const nlm::io::JpegTables& t = in.jpegTables;
            ASSERT_EQ(t.components, 3);
            EXPECT_EQ(t.tableCount, 2);
            EXPECT_EQ(t.tableOf, (std::array<int, 3>{0, 1, 1}));
            EXPECT_EQ(t.hSampling, (std::array<int, 3>{c.sampling.h, 1, 1}));
            EXPECT_EQ(t.vSampling, (std::array<int, 3>{c.sampling.v, 1, 1}));
            // Quality 90 gives a scale of 20, 75 gives 50 and 97 gives 6, in percent of the
            // example tables.
            const int scale = 200 - 2 * c.quality; // libjpeg's, for qualities of 50 and above
            // Rounds to the nearest whole step: at quality 75 an entry of 10 gives (500 + 50) /
            // 100 = 5. The lower limit of 1 is needed because a step of 0 is not valid.
            auto step = [scale](int example) { return std::max(1, (example * scale + 50) / 100); };
            EXPECT_EQ(t.steps[0][0], step(16));
            // Together with entry 8 this tells natural order from zigzag order, in which entry 2
            // would be the first value of row 1. At quality 75 the two expected steps are 5 and 6,
            // so a mix-up shows there.
            EXPECT_EQ(t.steps[0][2], step(10));
            EXPECT_EQ(t.steps[0][8], step(12));
            EXPECT_EQ(t.steps[1][63], step(99));
        }
    }
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(16, 16, 3), {95});
    // 411 is not among the accepted values, so this is a command-line mistake with status 2 and
    // not a failed file.
    const auto bad = runCli({"--subsampling", "411", dir.file("in.png"), dir.file("o.jpg")});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--subsampling"), std::string::npos) << bad.err;
}

} // namespace

namespace {

// Goes by the string's length, so zero bytes inside it are kept.
std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

bool contains(const std::vector<std::uint8_t>& b, const std::string& s) {
    const std::vector<std::uint8_t> needle = bytesOf(s);
    return std::search(b.begin(), b.end(), needle.begin(), needle.end()) != b.end();
}

// A JPEG marker segment: FF marker, length (counting itself), payload.
std::vector<std::uint8_t> segment(int marker, const std::vector<std::uint8_t>& payload) {
    // The length field has 16 bits and counts itself, so a payload may have at most 65533 bytes.
    // Five bytes of payload give the length bytes 00 07.
    const std::size_t n = payload.size() + 2;
    std::vector<std::uint8_t> s = {0xFF, static_cast<std::uint8_t>(marker),
                                   static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(n & 0xFF)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// Before: ratings, keywords and captions (XMP, IPTC) vanished; Exif and ICC were kept.
TEST(CliFormats, XmpAndIptcAreCarriedThrough) {
    const std::string xmpText =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
        "xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
        "22-rdf-syntax-ns#\"><rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmp:Rating=\"4\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    const std::vector<std::uint8_t> xmp = bytesOf(xmpText);
    // IPTC-IIM: keyword "nlmeans" (2:25), caption "A test caption" (2:120); odd length.
    std::vector<std::uint8_t> iptc = {0x1C, 2, 25, 0, 7};
    for (char c : std::string("nlmeans"))
        iptc.push_back(static_cast<std::uint8_t>(c));
    // The two bytes before the text are its length, 14 here and 7 for the keyword. The block is 5
    // + 7 + 5 + 14 = 31 bytes, which fits the single size byte written into the APP13 segment
    // below.
    iptc.insert(iptc.end(), {0x1C, 2, 120, 0, 14});
    for (char c : std::string("A test caption"))
        iptc.push_back(static_cast<std::uint8_t>(c));

    const nlm::io::Image scene = nlm::addGaussianNoise(nlm::makeScene(32, 24, 3), 10, 2);
    TempDir dir;
    // A JPEG as a photo editor writes it: XMP in APP1, IPTC in APP13 after another resource
    // (a 3-byte "thumbnail" with an odd-length name), spliced in after SOI.
    nlm::io::writeImageFile(dir.file("plain.jpg"), scene, {95});
    // The identifier ends with a zero byte that belongs to the segment. It is appended separately
    // because converting a literal to a string drops its terminator.
    std::vector<std::uint8_t> app1 = bytesOf(std::string("http://ns.adobe.com/xap/1.0/") + '\0');
    app1.insert(app1.end(), xmp.begin(), xmp.end());
    std::vector<std::uint8_t> app13 = bytesOf(std::string("Photoshop 3.0") + '\0');
    // Each resource has the mark 8BIM, a two-byte id, a name padded to even length, a four-byte
    // size and its data. The first has 3 data bytes and one of padding, so a reader that steps
    // over 3 bytes only misses the second resource, which holds the IPTC records.
    for (const std::vector<std::uint8_t>& part :
         {bytesOf("8BIM"), std::vector<std::uint8_t>{0x04, 0x0C, 1, 'x', 0, 0, 0, 3, 9, 9, 9, 0},
          bytesOf("8BIM"),
          std::vector<std::uint8_t>{0x04, 0x04, 0, 0, 0, 0, 0,
                                    static_cast<std::uint8_t>(iptc.size())},
          iptc})
        app13.insert(app13.end(), part.begin(), part.end());
    std::vector<std::uint8_t> jpeg = clitest::readBytes(dir.file("plain.jpg"));
    // Both are inserted at offset 2, directly after the start marker, so the one inserted last,
    // the XMP segment, ends up first in the file.
    for (const auto& s : {segment(0xED, app13), segment(0xE1, app1)})
        jpeg.insert(jpeg.begin() + 2, s.begin(), s.end());
    clitest::writeBytes(dir.file("in.jpg"), jpeg);
    nlm::io::Image tagged = scene;
    tagged.xmp = xmp;
    tagged.iptc = iptc;
    nlm::io::writeImageFile(dir.file("in.png"), tagged, {95});
    const std::vector<std::uint8_t> png = clitest::readBytes(dir.file("in.png"));
    // Confirms that the input really carries the metadata before the tool's part is judged. A PNG
    // chunk's type is directly followed by its keyword, so the two form one searchable string.
    ASSERT_TRUE(contains(png, "iTXtXML:com.adobe.xmp"));
    ASSERT_TRUE(contains(png, "zTXtRaw profile type iptc"));
    nlm::io::writeImageFile(dir.file("in.tif"), tagged, {95});

    // Tries all nine pairings of three inputs and three outputs. The output names repeat for each
    // input, so later runs overwrite earlier results.
    for (const char* in : {"in.jpg", "in.png", "in.tif"})
        for (const char* out : {"out.jpg", "out.png", "out.tif"}) {
            SCOPED_TRACE(std::string(in) + " -> " + out);
            const auto r = runCli({"--sigma", "10", dir.file(in), dir.file(out)});
            ASSERT_EQ(r.status, 0) << r.err;
            const nlm::io::Image read = nlm::io::readImage(dir.file(out));
            EXPECT_EQ(read.xmp, xmp);
            EXPECT_EQ(read.iptc, iptc);
            // The raw bytes are searched as well, since a reader and a writer sharing the same
            // mistake would still agree with each other.
            const std::vector<std::uint8_t> written = clitest::readBytes(dir.file(out));
            // Finding the text as it is means that the XMP was stored uncompressed in all three
            // formats.
            EXPECT_TRUE(contains(written, xmpText));
            // The length passed with the string keeps the zero byte inside it, where conversion
            // from a plain literal would stop. For PNG only the keyword can be searched, because
            // the data in a zTXt chunk is compressed.
            if (std::string(out) == "out.jpg")
                EXPECT_TRUE(contains(written, std::string("Photoshop 3.0\0008BIM\004\004", 19)));
            else if (std::string(out) == "out.png")
                EXPECT_TRUE(contains(written, "zTXtRaw profile type iptc"));
            else // the records as they are, in the TIFF's IPTC tag
                EXPECT_TRUE(contains(written, std::string(iptc.begin(), iptc.end())));
        }
}

} // namespace
