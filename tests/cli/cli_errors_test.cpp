// cli_errors_test.cpp - the errors a user meets: one line naming the file or option, the
// right exit status, no partial output and an existing output left as it was.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "image_file.h"
#include "scene/scene.h"

using clitest::runCli;
using clitest::TempDir;

namespace {

// Counts newline characters, so a message without a final newline counts as 0. The tests that
// expect exactly 1 therefore also require the line to be terminated.
int lineCount(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Makes the bytes of a real image file by writing a noisy 40 x 32 colour scene to a temporary
// folder and reading the file back. The extension of `name` picks the format: "a.png" gives PNG
// bytes, "a.jpg" JPEG bytes. The damaging helpers below start from these.
std::vector<std::uint8_t> encoded(const char* name) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file(name), nlm::addGaussianNoise(nlm::makeScene(40, 32, 3), 10, 1),
                            {90});
    return clitest::readBytes(dir.file(name));
}

// Keeps the first two thirds in integer arithmetic: 1000 bytes become 666. The signature at the
// front survives, so the input is still recognised as its format and the failure has to come from
// decoding it.
std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> b) {
    b.resize(b.size() * 2 / 3);
    return b;
}

// Flips bits of the first bytes after `marker`.
std::vector<std::uint8_t> damagedAfter(std::vector<std::uint8_t> b, const std::string& marker) {
    const auto at = std::search(b.begin(), b.end(), marker.begin(), marker.end());
    // Skips the marker itself, so the chunk is still found, and stops 40 bytes after the marker's
    // start: for "IDAT" that is 36 changed bytes. XOR with a nonzero value changes every byte it
    // touches, whatever it held. The chunk's CRC is left as it was.
    for (auto it = at + static_cast<std::ptrdiff_t>(marker.size()); it < at + 40 && it < b.end();
         ++it)
        *it ^= 0x5A;
    return b;
}

// Writes 60000 as the height and the width (big-endian, `bytes` wide each) found `offset`
// bytes after `marker`: PNG IHDR stores width then height in 4 bytes, JPEG SOF height then
// width in 2 bytes after the length and precision. The CRC of a PNG chunk is fixed up.
std::vector<std::uint8_t> withSize(std::vector<std::uint8_t> b, const std::string& marker,
                                   int offset, int bytes) {
    // The cast matters where char is signed: '\xFF' would then promote to -1 while the file's byte
    // promotes to 255, and a JPEG marker would not be found.
    const auto at =
        std::search(b.begin(), b.end(), marker.begin(), marker.end(),
                    [](std::uint8_t x, char m) { return x == static_cast<std::uint8_t>(m); });
    // One test covers both a missing marker (the distance is then 0) and a file too short for the
    // writes below. For PNG it asks for 4 + 0 + 8 + 17 = 29 bytes from the marker; the last CRC
    // byte written is the 21st.
    if (b.end() - at < static_cast<std::ptrdiff_t>(marker.size()) + offset + 2 * bytes + 4 + 13)
        throw std::runtime_error("marker " + marker + " not found");
    auto field = at + static_cast<std::ptrdiff_t>(marker.size()) + offset;
    // 60000 is 0xEA60, so a 2-byte field becomes EA 60 and a 4-byte one 00 00 EA 60. Both fields
    // get the same value, which is why the differing order of height and width in the two formats
    // does not matter here.
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < bytes; ++i)
            *field++ = static_cast<std::uint8_t>((60000u >> (8 * (bytes - 1 - i))) & 0xFF);
    // The field width doubles as the format switch. With a stale CRC the PNG could be refused for
    // its checksum, and the claimed size would not be what the test exercises.
    if (bytes == 4) { // PNG: CRC over type and the 13 data bytes
        const auto type = at;
        const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, &*type, 4 + 13));
        auto out = type + 4 + 13;
        for (int i = 0; i < 4; ++i)
            *out++ = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    return b;
}

// One unusable input and the message it must cause. GoogleTest builds the test's name from `name`,
// so it has to be unique and made of letters, digits and underscores.
struct InputCase {
    const char* name;
    const char* file;                         // the INPUT, in the temp folder
    std::function<void(const TempDir&)> make; // creates it (or not)
    const char* reason;                       // part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InputCase.
void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class BadInput : public ::testing::TestWithParam<InputCase> {};

// Runs each case twice, without and with an earlier output file. In both rounds the folder must
// look the same after the failed run as before it.
TEST_P(BadInput, FailsWithOneLineAndLeavesOutputAlone) {
    const InputCase& c = GetParam();
    for (bool outputExists : {false, true}) {
        TempDir dir;
        c.make(dir);
        const std::vector<std::uint8_t> previous = {'o', 'l', 'd'};
        if (outputExists)
            clitest::writeBytes(dir.file("out.png"), previous);
        // Taken after the input and the old output are in place, so the later comparison notices
        // added files as well as removed ones. It holds names only; the content of the old output
        // is compared separately at the end.
        const std::vector<std::string> before = dir.entries();

        const auto r = runCli({"--sigma", "10", dir.file(c.file), dir.file("out.png")});
        // Status 1 is for files that cannot be processed; mistakes on the command line give 2, as
        // BadOptionsExitTwoNamingTheOption checks.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(dir.file(c.file)), std::string::npos) << "names the file: " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.entries(), before) << "no output and no temporary file";
        if (outputExists)
            EXPECT_EQ(clitest::readBytes(dir.file("out.png")), previous);
    }
}

// An empty `bytes` has to leave a file of length zero, because the Empty case expects "empty file"
// and not "No such file".
void write(const TempDir& d, const char* name, const std::vector<std::uint8_t>& bytes) {
    clitest::writeBytes(d.file(name), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, BadInput,
    ::testing::Values(
        InputCase{"Missing", "none.png", [](const TempDir&) {}, "No such file"},
        InputCase{"Empty", "empty.png", [](const TempDir& d) { write(d, "empty.png", {}); },
                  "empty file"},
        InputCase{"NotAnImage", "notes.png",
                  [](const TempDir& d) {
                      // Plain text under a .png name: the expected message shows that the input's
                      // kind is judged by its content and not by its extension.
                      write(d, "notes.png", {'h', 'e', 'l', 'l', 'o', '\n'});
                  },
                  "not a PNG, JPEG or TIFF"},
        InputCase{"TruncatedPng", "cut.png",
                  [](const TempDir& d) { write(d, "cut.png", truncated(encoded("a.png"))); },
                  "corrupt or truncated PNG"},
        InputCase{
            "CorruptPng", "bad.png",
            [](const TempDir& d) { write(d, "bad.png", damagedAfter(encoded("a.png"), "IDAT")); },
            "corrupt or truncated PNG"},
        InputCase{"PngSignatureOnly", "sig.png",
                  [](const TempDir& d) {
                      // The eight signature bytes with no chunk after them. That is enough to be
                      // taken for a PNG, so the reason differs from the one for NotAnImage.
                      write(d, "sig.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
                  },
                  "corrupt or truncated PNG"},
        InputCase{"TruncatedJpeg", "cut.jpg",
                  [](const TempDir& d) { write(d, "cut.jpg", truncated(encoded("a.jpg"))); },
                  "corrupt or truncated JPEG"},
        InputCase{"CorruptJpegHeader", "bad.jpg",
                  [](const TempDir& d) {
                      std::vector<std::uint8_t> b = encoded("a.jpg");
                      // Bytes 0 to 3, the start-of-image marker and the marker after it, stay, so
                      // the file still passes for a JPEG. The wiped range begins with that
                      // segment's length, and a length of 0 is invalid because the field counts
                      // its own two bytes.
                      std::fill(b.begin() + 4, b.begin() + 60, 0x00);
                      write(d, "bad.jpg", b);
                  },
                  "corrupt or truncated JPEG"},
        // Headers that claim 60000 x 60000 pixels over a few bytes of data: refused without
        // first allocating the claimed image.
        InputCase{"HugeHeaderPng", "huge.png",
                  [](const TempDir& d) {
                      write(d, "huge.png", withSize(encoded("a.png"), "IHDR", 0, 4));
                  },
                  "corrupt or truncated PNG"},
        InputCase{"HugeHeaderJpeg", "huge.jpg",
                  [](const TempDir& d) {
                      // FF C0 is the baseline frame marker. If the encoder wrote another frame
                      // type, withSize would throw and the test would fail instead of passing on
                      // an undamaged file.
                      write(d, "huge.jpg", withSize(encoded("a.jpg"), "\xFF\xC0", 3, 2));
                  },
                  "corrupt or truncated JPEG"},
        InputCase{"TwelveBitJpeg", "deep.jpg",
                  [](const TempDir& d) {
                      // The precision byte follows the SOF0 marker and its length.
                      std::vector<std::uint8_t> b = encoded("a.jpg");
                      const std::uint8_t sof[] = {0xFF, 0xC0};
                      const auto at = std::search(b.begin(), b.end(), sof, sof + 2);
                      // Marker, length and precision take 2 + 2 + 1 = 5 bytes, so index 4 is
                      // inside the file. A failed search gives a distance of 0 and ends here too.
                      if (b.end() - at < 5)
                          throw std::runtime_error("no SOF0 marker");
                      at[4] = 12;
                      write(d, "deep.jpg", b);
                  },
                  "12-bit JPEG is not supported"},
        InputCase{"TruncatedSixteenBitPng", "deep.png",
                  [](const TempDir& d) {
                      // RGB at 16 bits takes 6 bytes per pixel, hence 40 * 30 * 6 = 7200 bytes of
                      // samples.
                      clitest::writeRawPng(d.file("deep.png"), 40, 30, PNG_COLOR_TYPE_RGB, 16,
                                           std::vector<std::uint8_t>(40 * 30 * 6, 0x40));
                      std::vector<std::uint8_t> b = clitest::readBytes(d.file("deep.png"));
                      // A PNG ends with a 12-byte IEND chunk, so cutting 30 bytes also removes the
                      // end of the chunk before it.
                      b.resize(b.size() - 30);
                      write(d, "deep.png", b);
                  },
                  "corrupt or truncated PNG"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers two outputs that cannot be created: one in a folder that does not exist and one whose
// name is already a directory. The input is good in both, so the message has to name the output.
TEST(CliErrors, UnwritableOutputLeavesNothingBehind) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(20, 16, 3), {95});
    std::filesystem::create_directory(dir.file("taken.png"));
    struct Case {
        std::string output;
        const char* reason;
    };
    const Case cases[] = {{dir.file("no/such/folder/out.png"), "cannot create"},
                          {dir.file("taken.png"), "is a directory"}};
    for (const Case& c : cases) {
        const auto r = runCli({"--sigma", "5", dir.file("in.png"), c.output});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.output), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // The missing folders must not have been created on the way, and the directory must still
        // be there.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "taken.png"}));
    }
}

// The clean image is checked against the input before anything is written: it must exist and match
// in size and in channels. Each row breaks one of these.
TEST(CliErrors, BadCompareFileStopsBeforeWriting) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(20, 16, 3), {95});
    nlm::io::writeImageFile(dir.file("small.png"), nlm::makeScene(10, 16, 3), {95});
    nlm::io::writeImageFile(dir.file("grey.png"), nlm::makeScene(20, 16, 1), {95});
    struct Case {
        const char* clean;
        const char* reason;
    };
    for (const Case& c : {Case{"gone.png", "No such file"}, Case{"small.png", "is 10x16"},
                          Case{"grey.png", "is grey"}}) {
        const auto r =
            runCli({"--compare", dir.file(c.clean), dir.file("in.png"), dir.file("out.png")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        // Two input files are in play, so the message must name the clean one, which is at fault.
        EXPECT_NE(r.err.find(dir.file(c.clean)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.png"))) << c.clean;
    }
}

TEST(CliErrors, OneBadInputAmongSeveralStillDoesTheOthers) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file("good.png"), nlm::makeScene(20, 16, 3), {95});
    clitest::writeBytes(dir.file("bad.png"), {'x'});
    // The bad file comes first, so out/good.png can exist only if the run went on after the
    // failure. The status still has to report that failure.
    const auto r = runCli({"--sigma", "5", dir.file("bad.png"), dir.file("good.png"),
                           "--output-dir", dir.file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.png"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/good.png")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/bad.png")));
}

// One faulty command line. With noOperands set, `args` is the whole command line; otherwise a
// valid INPUT and OUTPUT are appended, so that the option is the sole mistake.
struct OptionCase {
    std::vector<std::string> args; // before INPUT OUTPUT (unless noOperands)
    const char* named;             // the message names this
    bool noOperands = false;
};

TEST(CliErrors, BadOptionsExitTwoNamingTheOption) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(20, 16, 3), {95});
    const std::string in = dir.file("in.png"), out = dir.file("out.png");
    // Rows cover malformed numbers, values out of range, unknown names and combinations that are
    // refused. "3x" must not be read as 3, and the long thread count exceeds even 64 bits.
    // Template 9 with search 7 is refused as a pair, so the expected text includes the value. The
    // row ending in "--sigma" has its operands in front, since an operand after the option would
    // be taken as its value.
    const OptionCase cases[] = {
        {{"--sigma", "abc"}, "--sigma"},
        {{"--sigma", "-3"}, "--sigma"},
        {{"--sigma", "nan"}, "--sigma"},
        {{"--sigma", ""}, "--sigma"},
        {{"--template", "4"}, "--template"},
        {{"--template", "0"}, "--template"},
        {{"--template", "3x"}, "--template"},
        {{"--search", "1"}, "--search"},
        {{"--search", "999"}, "--search"},
        {{"--template", "9", "--search", "7"}, "--template 9"},
        {{"--threads", "0"}, "--threads"},
        {{"--threads", "-2"}, "--threads"},
        {{"--threads", "99999999999999999999"}, "--threads"},
        {{"--quality", "101"}, "--quality"},
        {{"--rounding", "up"}, "--rounding"},
        {{"--rounding="}, "--rounding"},
        {{"--colour-mode", "rgb"}, "--colour-mode"},
        {{"--colour-mode="}, "--colour-mode"},
        {{"--chroma-sigma", "-1"}, "--chroma-sigma"},
        {{"--chroma-sigma", "auto"}, "--chroma-sigma"},
        {{"--colour-mode", "joint", "--chroma-sigma", "20"}, "--chroma-sigma"},
        {{"--quality=0"}, "--quality"},
        {{"--quiet=yes"}, "--quiet"},
        {{"--frobnicate"}, "--frobnicate"},
        {{"-x"}, "-x"},
        {{"--quiet", "--verbose"}, "--quiet"},
        {{"--side-by-side", "pair.gif"}, "--side-by-side"},
        {{"--compare", "c.png", "--output-dir", dir.file("d"), in, dir.file("x.png")},
         "--compare",
         true},
        {{in, out, "--sigma"}, "--sigma needs a value", true},
        {{in}, "missing OUTPUT", true},
        {{}, "missing INPUT", true},
        {{in, out, out}, "expected INPUT and OUTPUT", true},
        {{in, dir.file("out.bmp")}, "OUTPUT", true},
    };
    for (const OptionCase& c : cases) {
        std::vector<std::string> args = c.args;
        if (!c.noOperands) {
            args.push_back(in);
            args.push_back(out);
        }
        const auto r = runCli(args);
        // The rows have no names, so the joined arguments identify the failing one in the output.
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << shown << "\n" << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << shown << "\n" << r.err;
        // Also shows that the folder named by --output-dir was not created before the options were
        // checked.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"}) << shown;
    }
}

TEST(CliErrors, HelpAndVersionSucceed) {
    const auto help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: nlmeans"), std::string::npos);
    EXPECT_NE(help.out.find("--template"), std::string::npos);
    const auto version = runCli({"--version"});
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(version.out.rfind("nlmeans ", 0), 0u) << version.out;
}

} // namespace
