// cli_limits_test.cpp - inputs that would make the command read or allocate without
// bound: headers that claim huge images, endless inputs, files over the size limit.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "crafted_jpeg.h"
#include "image_file.h"
#include "scene/scene.h"

using clitest::emptyScanJpeg;
using clitest::lineCount;
using clitest::runCli;
using clitest::runCliPiped;
using clitest::TempDir;
namespace fs = std::filesystem;

namespace {

// ---- headers that claim more than the file or the limit allows ------------------------

struct ClaimCase {
    const char* name;
    int sof, width, height, components;
    std::vector<std::string> options;
    const char* reason;
};

void PrintTo(const ClaimCase& c, std::ostream* os) {
    *os << c.name;
}

class HugeClaim : public ::testing::TestWithParam<ClaimCase> {};

// Before: the arithmetic file decoded for about 30 s into 3.7 GB and exited 0.
TEST_P(HugeClaim, RefusedAtTheHeaderWithLittleMemory) {
    const ClaimCase& c = GetParam();
    TempDir dir;
    clitest::writeBytes(dir.file("claim.jpg"),
                        emptyScanJpeg(c.sof, c.width, c.height, c.components));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--sigma", "5", dir.file("claim.jpg"), dir.file("out.png")});
    const auto r = runCli(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(dir.file("claim.jpg")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_LT(r.peakKiB, 64 * 1024) << "the refusal came after a large allocation";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"claim.jpg"});
}

INSTANTIATE_TEST_SUITE_P(
    Cli, HugeClaim,
    ::testing::Values(
        // Arithmetic coding has no bits-per-block floor, so only the pixel limit holds.
        ClaimCase{"ArithmeticOverTheDefaultLimit", 0xC9, 16000, 16000, 3, {}, "--max-pixels"},
        ClaimCase{"ProgressiveArithmeticOverAGivenLimit",
                  0xCA,
                  8000,
                  8000,
                  3,
                  {"--max-pixels", "1000000"},
                  "--max-pixels"},
        // Before: 106 bytes claiming 14000 x 14000, within the limit, decoded for 10 s into
        // 1.3 GB. A budget tied to the file's size refuses it; given --max-pixels lifts the
        // budget, and then the empty scan is what gives the file away, at any size.
        ClaimCase{"ArithmeticOverTheBudgetOfItsSize",
                  0xC9,
                  14000,
                  14000,
                  3,
                  {},
                  "106 bytes claims a 14000x14000 image, more than a file of its size is taken "
                  "to hold (give --max-pixels to accept it)"},
        ClaimCase{"ArithmeticEmptyScanWithinAGivenLimit",
                  0xC9,
                  14000,
                  14000,
                  3,
                  {"--max-pixels", "200000000"},
                  "a scan ends before the image is complete"},
        ClaimCase{"ArithmeticEmptyScanOfASmallImage", 0xC9, 64, 48, 3, {}, "ends before"},
        ClaimCase{
            "ProgressiveArithmeticEmptyScanOfASmallImage", 0xCA, 64, 48, 1, {}, "ends before"},
        // A Huffman-coded block takes at least a bit: 106 bytes cannot code 8000 x 8000.
        ClaimCase{"ProgressiveHuffmanTooFewBytes", 0xC2, 8000, 8000, 3, {}, "cannot hold"},
        ClaimCase{"BaselineTooFewBytes", 0xC0, 6000, 6000, 1, {}, "cannot hold"}),
    [](const auto& info) { return std::string(info.param.name); });

// A flat image takes the same few arithmetic-coded bytes at any size (the encoder drops the
// scan's trailing zeros), so a small one with a large frame header is exactly what libjpeg
// writes for the large one.
TEST(ArithmeticJpeg, FlatFileOverItsBudgetNeedsMaxPixels) {
    TempDir dir;
    nlm::io::Image flat(64, 48, 3);
    std::fill(flat.pixels.begin(), flat.pixels.end(), std::uint8_t{120});
    clitest::JpegKind arithmetic;
    arithmetic.arithmetic = true;
    arithmetic.subsampled = true;
    const std::vector<std::uint8_t> small = clitest::rawJpeg(flat, arithmetic);
    ASSERT_LT(small.size(), 400u);
    // Before: 14000 x 14000 (196 Mpx, within the limit) decoded for 14 s into 1.3 GB.
    clitest::writeBytes(dir.file("huge.jpg"), clitest::claimingSize(small, 14000, 14000));
    const auto huge = runCli({"--sigma", "5", dir.file("huge.jpg"), dir.file("out.png")});
    EXPECT_EQ(huge.status, 1) << huge.err;
    EXPECT_EQ(lineCount(huge.err), 1) << huge.err;
    EXPECT_NE(huge.err.find("huge.jpg: an arithmetic-coded JPEG of"), std::string::npos)
        << huge.err;
    EXPECT_NE(huge.err.find("(give --max-pixels to accept it)"), std::string::npos) << huge.err;
    EXPECT_LT(huge.peakKiB, 64 * 1024);
    EXPECT_FALSE(fs::exists(dir.file("out.png")));

    // Just over the budget's floor (2^18 blocks; 4:2:0 takes 1.5 blocks per 64 pixels):
    // refused by default, accepted once the user names a limit.
    clitest::writeBytes(dir.file("large.jpg"), clitest::claimingSize(small, 3600, 3200));
    const std::vector<std::string> files = {
        "--sigma",  "5", "--template",          "1",
        "--search", "3", dir.file("large.jpg"), dir.file("out.png")};
    const auto refused = runCli(files);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("--max-pixels"), std::string::npos) << refused.err;
    std::vector<std::string> accepting = {"--max-pixels", "11520000"};
    accepting.insert(accepting.end(), files.begin(), files.end());
    const auto accepted = runCli(accepting);
    ASSERT_EQ(accepted.status, 0) << accepted.err;
    // The PNG header's size alone: decoding 11.5 Mpx here would swell this process, whose
    // size every later command started from it inherits.
    const std::vector<std::uint8_t> png = clitest::readBytes(dir.file("out.png"));
    ASSERT_GT(png.size(), 24u);
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    EXPECT_EQ(be32(16), 3600u);
    EXPECT_EQ(be32(20), 3200u);
}

TEST(PixelLimit, RefusesPngAboveItAndAcceptsAnImageAtIt) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(20, 16, 3), {95});
    const auto over =
        runCli({"--max-pixels", "319", "--sigma", "5", dir.file("in.png"), dir.file("out.png")});
    EXPECT_EQ(over.status, 1) << over.err;
    EXPECT_NE(over.err.find("20x16 = 320 pixels is larger than the limit of 319"),
              std::string::npos)
        << over.err;
    EXPECT_NE(over.err.find("--max-pixels"), std::string::npos) << over.err;
    EXPECT_FALSE(fs::exists(dir.file("out.png")));
    const auto at =
        runCli({"--max-pixels", "320", "--sigma", "5", dir.file("in.png"), dir.file("out.png")});
    EXPECT_EQ(at.status, 0) << at.err;
    EXPECT_TRUE(fs::exists(dir.file("out.png")));
}

// Before: libpng allocated the 637 MB an eXIf chunk's length claimed (found by the decode
// fuzzer; only a warning from libpng), then found the file too short.
TEST(PngChunks, LongerThanTheFileRefusedBeforeLibpngAllocates) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(20, 16, 3), {95});
    std::vector<std::uint8_t> b = clitest::readBytes(dir.file("in.png"));
    b.resize(33); // signature and IHDR
    b.insert(b.end(), {0x26, 0x00, 0x00, 0x1C, 'e', 'X', 'I', 'f', 'M', 'M', 0, 42});
    clitest::writeBytes(dir.file("long.png"), b);
    // The pages of that allocation were never touched, so only the reason tells.
    const auto r = runCli({"--sigma", "5", dir.file("long.png"), dir.file("out.png")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("corrupt or truncated PNG (a chunk is longer than the file)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out.png")));
}

// Before: the whole input was read first, so /dev/zero grew past a gigabyte before
// "file too large"; an endless PNG-signed stream is now cut at the limit's file size.
TEST(EndlessInput, StopsAtTheSignatureOrTheSizeLimit) {
    TempDir dir;
    const auto zeros = runCli({"--sigma", "5", "/dev/zero", dir.file("out.png")});
    EXPECT_EQ(zeros.status, 1) << zeros.err;
    EXPECT_NE(zeros.err.find("/dev/zero: not a PNG, JPEG or TIFF image"), std::string::npos)
        << zeros.err;
    EXPECT_LT(zeros.peakKiB, 32 * 1024);

    const auto endless =
        runCliPiped({"--max-pixels", "1000", "--sigma", "5", "-", dir.file("out.png")},
                    "printf '\\211PNG\\r\\n\\032\\n'; cat /dev/zero", "");
    EXPECT_EQ(endless.status, 1) << endless.err;
    EXPECT_EQ(lineCount(endless.err), 1) << endless.err;
    EXPECT_NE(endless.err.find("standard input: file is larger than"), std::string::npos)
        << endless.err;
    EXPECT_NE(endless.err.find("--max-pixels"), std::string::npos) << endless.err;
    EXPECT_LT(endless.peakKiB, 256 * 1024);
    EXPECT_FALSE(fs::exists(dir.file("out.png")));

    // A regular file over the size limit is refused by its size, before it is read.
    clitest::writeBytes(dir.file("big.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    fs::resize_file(dir.file("big.png"), (std::uintmax_t{64} << 20) + 8 * 1000 + 1); // sparse
    const auto big =
        runCli({"--max-pixels", "1000", "--sigma", "5", dir.file("big.png"), dir.file("out.png")});
    EXPECT_EQ(big.status, 1) << big.err;
    EXPECT_NE(big.err.find("big.png: file is larger than"), std::string::npos) << big.err;
    EXPECT_LT(big.peakKiB, 32 * 1024) << "read before its size was checked";
    EXPECT_FALSE(fs::exists(dir.file("out.png")));
}

} // namespace

// ---- memory in proportion to the image -----------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

// The command's own figure (--verbose), which belongs to its program image alone.
double reportedPeakMiB(const std::string& err) {
    const std::string key = "peak memory ";
    const std::size_t at = err.find(key);
    return at == std::string::npos ? -1.0 : std::stod(err.substr(at + key.size()));
}

// 160 frames of 512 x 512 (40 MiB of stream) with --temporal 2: the frames held are the window
// of five and the few in flight, about 3 MiB; the stream is never held whole.
TEST(Memory, ATemporalStreamHoldsAFewFramesWhateverItsLength) {
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine inflate the figure";
    TempDir dir;
    const std::string frame = "FRAME\n" + std::string(512 * 512, '\x80');
    const std::string header = "YUV4MPEG2 W512 H512 Cmono\n";
    {
        std::FILE* f = std::fopen(dir.file("long.y4m").c_str(), "wb");
        std::fputs(header.c_str(), f);
        for (int i = 0; i < 160; ++i)
            std::fwrite(frame.data(), 1, frame.size(), f);
        std::fclose(f);
    }
    const auto r = clitest::runCliPiped(
        {"--temporal", "2", "--sigma", "5", "--template", "1", "--search", "3", "-", "-"},
        "cat " + clitest::shellQuoted(dir.file("long.y4m")), dir.file("out.y4m"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::file_size(dir.file("out.y4m")), header.size() + 160 * frame.size());
    EXPECT_LT(r.peakKiB, 32 * 1024);
}

// Before: the estimator held 8 bytes per sample, so a flat 10000x10000 RGB image took 2.76 GB.
// The image and its result take 2 bytes per image byte; the rest is bands, buffers and code.
TEST(Memory, PeakStaysWithinAFewBytesPerImageByte) {
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine inflate the figure";
    struct Flat {
        int width, height, channels;
    };
    for (const Flat f : {Flat{4000, 3000, 3}, Flat{3000, 2000, 4}, Flat{3000, 3000, 1}}) {
        TempDir dir;
        nlm::io::Image flat(f.width, f.height, f.channels);
        std::fill(flat.pixels.begin(), flat.pixels.end(), std::uint8_t{120});
        nlm::io::writeImageFile(dir.file("flat.png"), flat, {95});
        const double imageMiB = static_cast<double>(flat.pixels.size()) / (1024.0 * 1024.0);
        flat = nlm::io::Image();
        const auto r =
            runCli({"--verbose", "--threads", "8", dir.file("flat.png"), dir.file("out.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        const double peak = reportedPeakMiB(r.err);
        ASSERT_GT(peak, 0.0) << r.err;
        EXPECT_LT(peak, 4.0 * imageMiB + 48.0) << f.width << "x" << f.height << "x" << f.channels;
    }
}
