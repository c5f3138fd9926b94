// cli_pipes_test.cpp - '-' as INPUT and OUTPUT, and what cannot work with it.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "image_file.h"
#include "scene/scene.h"

using clitest::lineCount;
using clitest::runCli;
using clitest::runCliPiped;
using clitest::TempDir;

namespace {

// ---- pipes -------------------------------------------------------------------------------------

TEST(Pipes, DashReadsStandardInputAndWritesStandardOutput) {
    // The run on named files comes first because its file.png is the reference that the piped runs
    // below must match byte for byte.
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"),
                            nlm::addGaussianNoise(nlm::makeScene(24, 20, 3), 10, 4), {95});
    ASSERT_EQ(runCli({"--sigma", "10", dir.file("in.png"), dir.file("file.png")}).status, 0);
    // The path goes through shellQuoted because the feed is a shell command, whose output becomes
    // the tool's standard input.
    const std::string feed = "cat " + clitest::shellQuoted(dir.file("in.png"));

    // Without --format, '-' as OUTPUT gives PNG: the captured bytes equal those of file.png, so
    // neither end of the pipe changes the result.
    const auto png = runCliPiped({"--sigma", "10", "-", "-"}, feed, dir.file("piped.png"));
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(clitest::readBytes(dir.file("piped.png")), clitest::readBytes(dir.file("file.png")));

    // A JPEG has no reference file here, so decoding it and finding the scene's width of 24 is the
    // check.
    const auto jpeg =
        runCliPiped({"--sigma", "10", "--format", "jpeg", "-", "-"}, feed, dir.file("piped.jpg"));
    EXPECT_EQ(jpeg.status, 0) << jpeg.err;
    EXPECT_EQ(nlm::io::readImage(dir.file("piped.jpg")).width, 24);

    const auto named =
        runCliPiped({"--sigma", "10", "-", dir.file("named.png")}, feed, dir.file("stdout"));
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(clitest::readBytes(dir.file("named.png")), clitest::readBytes(dir.file("file.png")));

    // Five bytes of text carry no image signature. The message must say "standard input", since
    // '-' would tell the user little.
    const auto bad = runCliPiped({"--sigma", "10", "-", dir.file("x.png")}, "printf 'hello'",
                                 dir.file("stdout"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("standard input: not a PNG, JPEG or TIFF image"), std::string::npos)
        << bad.err;
}

// TIFF's writer seeks: standard output, a file or a pipe, gets the bytes a named output gets,
// once they are complete; without a temporary file to encode into, nothing is written at all.
TEST(Pipes, TiffGoesToStandardOutputWhole) {
    TempDir dir;
    // Sixteen-bit samples make the byte comparisons below cover deep TIFF data as well as the way
    // it is delivered.
    const nlm::io::Image in =
        nlm::io::withBitDepth(nlm::addGaussianNoise(nlm::makeScene(30, 22, 4), 10, 5), 16);
    nlm::io::writeImageFile(dir.file("in.tif"), in, {95});
    ASSERT_EQ(runCli({"--sigma", "10", dir.file("in.tif"), dir.file("file.tif")}).status, 0);
    const std::vector<std::uint8_t> expected = clitest::readBytes(dir.file("file.tif"));
    const std::string feed = "cat " + clitest::shellQuoted(dir.file("in.tif"));
    const std::vector<std::string> args = {"--sigma", "10", "--format", "tiff", "-", "-"};

    const auto piped = runCliPiped(args, feed, dir.file("piped.tif"));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(clitest::readBytes(dir.file("piped.tif")), expected);
    // The trailing cat makes the command's standard output a real pipe, on which seeking fails. A
    // shell pipeline returns the status of its last command, so the 0 below is cat's, and the byte
    // comparison is what shows that the command worked. This run also spells the format "tif",
    // where args has "tiff".
    const std::string intoPipe = feed + " | '" + std::string(NLMEANS_CLI) +
                                 "' --sigma 10 --format tif - - | cat > " +
                                 clitest::shellQuoted(dir.file("pipe.tif"));
    EXPECT_EQ(std::system(intoPipe.c_str()), 0);
    EXPECT_EQ(clitest::readBytes(dir.file("pipe.tif")), expected);

    // TMPDIR names a directory that this test never creates, so no temporary file can be made
    // there. The message and the image bytes go to separate files, so each can be checked alone.
    const std::string noTemporary =
        "TMPDIR=" + clitest::shellQuoted(dir.file("missing")) + " '" + std::string(NLMEANS_CLI) +
        "' --sigma 10 --format tiff " + clitest::shellQuoted(dir.file("in.tif")) + " - > " +
        clitest::shellQuoted(dir.file("none.tif")) + " 2> " + clitest::shellQuoted(dir.file("err"));
    const int raw = std::system(noTemporary.c_str());
    // system() returns a wait status, and WEXITSTATUS has a meaning only after a normal exit,
    // hence the ASSERT first.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const std::vector<std::uint8_t> err = clitest::readBytes(dir.file("err"));
    EXPECT_NE(std::string(err.begin(), err.end()).find("standard output: cannot make a temporary"),
              std::string::npos);
    // The shell creates none.tif for the redirection before the command starts, so the file exists
    // either way; being empty is what shows that no partial TIFF got out.
    EXPECT_TRUE(clitest::readBytes(dir.file("none.tif")).empty());

    // With --output-dir, --format tiff names the files .tif.
    ASSERT_EQ(runCli({"--sigma", "10", "--format", "tiff", dir.file("file.tif"), "--output-dir",
                      dir.file("out")})
                  .status,
              0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/file.tif")));
    // The scene is 12 pixels wide and the in.tif already in dir is 30, so a width of 12 in
    // out/in.tif proves that it came from in.png and took only its extension from --format.
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(12, 10, 3), {95});
    ASSERT_EQ(runCli({"--sigma", "10", "--format", "tiff", dir.file("in.png"), "--output-dir",
                      dir.file("out")})
                  .status,
              0);
    EXPECT_EQ(nlm::io::readImage(dir.file("out/in.tif")).width, 12);
}

// The table covers standard input, where the feed decides what follows the image. The later parts
// build files by hand to cover a named INPUT, -q, and a second image that the first one announces.
TEST(Pipes, DataAfterTheImageIsRefusedOrReported) {
    // Another image after the first is refused (a stream of images is not one image);
    // anything else after the image's end is reported, never dropped without a word.
    TempDir dir;
    const nlm::io::Image scene = nlm::addGaussianNoise(nlm::makeScene(24, 20, 3), 10, 4);
    nlm::io::writeImageFile(dir.file("a.png"), scene, {95});
    nlm::io::writeImageFile(dir.file("a.jpg"), scene, {90});
    const std::string a = clitest::shellQuoted(dir.file("a.png"));
    const std::string j = clitest::shellQuoted(dir.file("a.jpg"));
    // The message is a part of the expected standard error. An empty one is stricter: standard
    // error must then be empty too.
    struct Case {
        const char* what;
        std::string feed;
        int status;
        const char* message;
    };
    // Status 1 goes with a second image and status 0 with a mere warning. The byte counts in the
    // warnings are the lengths of the printf texts: "trailer" is 7 and "trailer!" is 8.
    const Case cases[] = {
        {"two PNGs", "cat " + a + " " + a, 1,
         "standard input: has data after the image: another PNG image"},
        {"a PNG, then a JPEG", "cat " + a + " " + j, 1, "another JPEG image"},
        {"two JPEGs", "cat " + j + " " + j, 1, "another JPEG image"},
        {"a PNG and a trailer", "cat " + a + "; printf 'trailer'", 0,
         "warning: standard input: 7 bytes after the image's end are not read"},
        {"a JPEG and a trailer", "cat " + j + "; printf 'trailer!'", 0,
         "warning: standard input: 8 bytes after the image's end are not read"},
        {"one PNG", "cat " + a, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file("out.png");
        // An out.png left by an earlier case would make the existence check below pass or fail for
        // the wrong run. On the first pass there is nothing to remove, and the failure is ignored.
        std::remove(out.c_str());
        const auto r = runCliPiped({"--sigma", "10", "-", out}, c.feed, dir.file("stdout"));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.message)
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
        // A refusal must leave no OUTPUT, while a warning must not prevent it.
        EXPECT_EQ(std::filesystem::exists(out), c.status == 0);
    }
    // A named file with a trailer is reported the same way; -q keeps it quiet.
    std::vector<std::uint8_t> bytes = clitest::readBytes(dir.file("a.jpg"));
    // The 100 zero bytes appended here are the 100 that the warning must count, after the file's
    // own path instead of "standard input".
    bytes.insert(bytes.end(), 100, 0);
    clitest::writeBytes(dir.file("trailer.jpg"), bytes);
    const auto named = runCli({"--sigma", "10", dir.file("trailer.jpg"), dir.file("t.png")});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.err.find(dir.file("trailer.jpg") + ": 100 bytes after the image's end"),
              std::string::npos)
        << named.err;
    EXPECT_EQ(runCli({"-q", "--sigma", "10", dir.file("trailer.jpg"), dir.file("t.png")}).err, "");
    // A camera's JPEG whose Multi-Picture index (APP2 "MPF") announces a preview after the
    // main image: reported, not refused.
    std::vector<std::uint8_t> camera = clitest::readBytes(dir.file("a.jpg"));
    // The segment's length field, 0 and 10, counts its own two bytes and the eight that follow:
    // "MPF" with its zero, then four more. Changing the contents means changing the 10.
    const std::vector<std::uint8_t> mpf = {0xFF, 0xE2, 0, 10, 'M', 'P', 'F', 0, 'I', 'I', '*', 0};
    // The offset of 2 skips the start-of-image marker, which has to stay first in a JPEG; the
    // index then precedes the other segments.
    camera.insert(camera.begin() + 2, mpf.begin(), mpf.end());
    const std::vector<std::uint8_t> preview = clitest::readBytes(dir.file("a.jpg"));
    // The appended preview is a complete JPEG, so without the index this would be the "two JPEGs"
    // case above and exit 1.
    camera.insert(camera.end(), preview.begin(), preview.end());
    clitest::writeBytes(dir.file("camera.jpg"), camera);
    const auto announced = runCli({"--sigma", "10", dir.file("camera.jpg"), dir.file("c.jpg")});
    EXPECT_EQ(announced.status, 0) << announced.err;
    // The count must be exactly the preview's size: the index segment lies inside the main image
    // and is not part of it.
    EXPECT_NE(announced.err.find(std::to_string(preview.size()) +
                                 " bytes after the image's end (the images its MPF index lists)"),
              std::string::npos)
        << announced.err;
}

TEST(Pipes, ImageDataIsNotWrittenToATerminal) {
    if (std::system("script --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs util-linux script to give the command a terminal";
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(20, 16, 3), {95});
    // With -e, script returns the command's own exit status, which the check below needs, and -c
    // runs the command on a pseudo-terminal whose output is recorded in the typescript file. The
    // single quotes protect the paths inside the double-quoted command.
    const std::string cmd = "script -qec \"'" + std::string(NLMEANS_CLI) + "' --sigma 5 '" +
                            dir.file("in.png") + "' -\" " + dir.file("typescript") +
                            " >/dev/null 2>&1";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const std::vector<std::uint8_t> t = clitest::readBytes(dir.file("typescript"));
    const std::string shown(t.begin(), t.end());
    // Standard error goes to the same terminal, so the refusal is found in the typescript too.
    EXPECT_NE(shown.find("standard output is a terminal"), std::string::npos) << shown;
    // A PNG file has these capital letters in its signature, so even the start of an image would
    // show. The search is case-sensitive, and the ".png" of a path does not match.
    EXPECT_EQ(shown.find("PNG"), std::string::npos) << "image bytes reached the terminal";
}

TEST(Pipes, OptionsThatCannotWorkWithDashExitTwo) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(20, 16, 3), {95});
    // In order: --compare prints its figures on the standard output that the image would need; gif
    // is not an accepted format; jpeg contradicts the name out.png; standard input has no name to
    // use inside a directory; and a limit of 0 pixels would admit no image.
    const std::vector<std::string> cases[] = {
        {"--compare", dir.file("in.png"), dir.file("in.png"), "-"},
        {"--format", "gif", dir.file("in.png"), "-"},
        {"--format", "jpeg", dir.file("in.png"), dir.file("out.png")},
        {"-", "--output-dir", dir.file("d")},
        {"--max-pixels", "0", dir.file("in.png"), dir.file("out.png")},
    };
    for (const auto& args : cases) {
        const auto r = runCli(args);
        // Status 2 marks a command line that cannot work, as opposed to the 1 of a run that failed
        // on its data.
        EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
    }
}

} // namespace
