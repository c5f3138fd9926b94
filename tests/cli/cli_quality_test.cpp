// cli_quality_test.cpp - what the filtering does to pixels: PSNR gain, no shift, the same
// bytes for any thread count, the noise estimate, and the progress bar's terminal rule.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "image_file.h"
#include "nlmeans_image.h"
#include "scene/scene.h"

using clitest::printedAfter;
using clitest::runCli;
using clitest::TempDir;

namespace {

TEST(CliQuality, DenoisingRaisesPsnrByAClearMargin) {
    // Auto sigma and default windows, as a user runs it.
    struct Case {
        int channels;
        double noise;
        double minGainDb;
    };
    for (const Case& c : {Case{3, 20, 5.0}, Case{1, 20, 5.0}, Case{3, 8, 5.0}, Case{1, 8, 5.0}}) {
        TempDir dir;
        const nlm::io::Image clean = nlm::makeScene(128, 96, c.channels);
        nlm::io::writeImageFile(dir.file("clean.png"), clean, {95});
        nlm::io::writeImageFile(dir.file("noisy.png"), nlm::addGaussianNoise(clean, c.noise, 3),
                                {95});
        const auto r = runCli({"--compare", dir.file("clean.png"), "--side-by-side",
                               dir.file("both.png"), dir.file("noisy.png"), dir.file("out.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<double> db = clitest::psnrLines(r.out);
        ASSERT_EQ(db.size(), 2u) << r.out;
        EXPECT_GT(db[1], db[0] + c.minGainDb)
            << c.channels << " channels, noise " << c.noise << ": " << r.out;
        const nlm::io::Image both = nlm::io::readImage(dir.file("both.png"));
        EXPECT_GT(both.width, 2 * clean.width);
        EXPECT_EQ(both.height, clean.height);
    }
}

double meanOf(const nlm::io::Image& img) {
    double sum = 0.0;
    for (std::uint8_t v : img.pixels)
        sum += v;
    return sum / static_cast<double>(img.pixels.size());
}

// The default rounds to nearest and keeps the brightness; --rounding truncate rounds down,
// every sample equal to the nearest one or one below it, half a level darker on average.
TEST(CliQuality, RoundingToNearestKeepsTheBrightness) {
    for (int channels : {3, 1}) {
        SCOPED_TRACE(channels);
        TempDir dir;
        const nlm::io::Image noisy =
            nlm::addGaussianNoise(nlm::makeScene(128, 96, channels), 10, 5);
        nlm::io::writeImageFile(dir.file("noisy.png"), noisy, {95});
        ASSERT_EQ(runCli({"--sigma", "10", dir.file("noisy.png"), dir.file("near.png")}).status, 0);
        ASSERT_EQ(runCli({"--sigma", "10", "--rounding", "truncate", dir.file("noisy.png"),
                          dir.file("trunc.png")})
                      .status,
                  0);
        const nlm::io::Image nearest = nlm::io::readImage(dir.file("near.png"));
        const nlm::io::Image truncated = nlm::io::readImage(dir.file("trunc.png"));
        ASSERT_EQ(nearest.pixels.size(), truncated.pixels.size());
        for (std::size_t i = 0; i < nearest.pixels.size(); ++i)
            ASSERT_TRUE(nearest.pixels[i] == truncated.pixels[i] ||
                        nearest.pixels[i] == truncated.pixels[i] + 1)
                << "sample " << i;
        EXPECT_NEAR(meanOf(nearest) - meanOf(noisy), 0.0, 0.15);
        EXPECT_NEAR(meanOf(truncated) - meanOf(noisy), -0.5, 0.15);
    }
}

// --colour-mode and --chroma-sigma reach the library: the command writes the bytes of the
// image library's call with those settings, and -v names the luma/chroma mode when used.
TEST(CliQuality, ColourModesGiveTheLibrarysBytes) {
    TempDir dir;
    const nlm::io::Image noisy = nlm::addGaussianNoise(nlm::makeScene(64, 48, 3), 15, 7);
    nlm::io::writeImageFile(dir.file("noisy.png"), noisy, {95});
    struct Case {
        std::vector<std::string> args;
        int mode;
        double chroma;
        const char* verbose; // what -v says of the mode (null: nothing)
    };
    const Case cases[] = {
        {{"--colour-mode", "luma-chroma"},
         NLMEANS_COLOUR_LUMA_CHROMA,
         0.0,
         "sigma 12, luma-chroma with chroma sigma 12,"},
        {{"--chroma-sigma", "30"}, NLMEANS_COLOUR_LUMA_CHROMA, 30.0, "with chroma sigma 30,"},
        {{"--colour-mode=luma-chroma", "--chroma-sigma", "sigma"},
         NLMEANS_COLOUR_LUMA_CHROMA,
         0.0,
         "with chroma sigma 12,"},
        {{"--colour-mode", "joint"}, NLMEANS_COLOUR_JOINT, 0.0, nullptr},
        {{"--color-mode", "auto"}, NLMEANS_COLOUR_AUTO, 0.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = {"--sigma", "12", "-v"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir.file("noisy.png"));
        args.push_back(dir.file("out.png"));
        const auto r = runCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.verbose)
            EXPECT_NE(r.err.find(c.verbose), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("luma-chroma"), std::string::npos) << r.err;

        nlmeans_settings s = NLMEANS_SETTINGS_INIT;
        s.options.sigma = 12.0;
        s.colour_mode = c.mode;
        s.chroma_sigma = c.chroma;
        std::vector<std::uint8_t> expected(noisy.pixels.size());
        ASSERT_EQ(nlmeans_denoise_ex(noisy.pixels.data(), noisy.width * 3, expected.data(),
                                     noisy.width * 3, noisy.width, noisy.height, 3, &s, nullptr),
                  NLMEANS_OK);
        EXPECT_EQ(nlm::io::readImage(dir.file("out.png")).pixels, expected);
    }
}

// Column of the first pixel at or above the midpoint in row y (or -1).
int firstBright(const nlm::io::Image& img, int y) {
    for (int x = 0; x < img.width; ++x)
        if (img.pixels[(static_cast<std::size_t>(y) * img.width + x) * img.channels] >= 128)
            return x;
    return -1;
}

int firstBrightInColumn(const nlm::io::Image& img, int x) {
    for (int y = 0; y < img.height; ++y)
        if (img.pixels[(static_cast<std::size_t>(y) * img.width + x) * img.channels] >= 128)
            return y;
    return -1;
}

TEST(CliQuality, SharpEdgesStayInTheSameRowAndColumn) {
    // Dark everywhere but a bright lower-right block from (row 17, column 23) on. A border
    // that does not account for the reference offset moves both edges by a pixel.
    const int w = 48, h = 40, edgeX = 23, edgeY = 17;
    const char* windows[][2] = {{"3", "21"}, {"5", "13"}, {"7", "21"}, {"1", "3"}};
    for (int channels : {1, 3}) {
        TempDir dir;
        nlm::io::Image img(w, h, channels);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < channels; ++ch)
                    img.pixels[(static_cast<std::size_t>(y) * w + x) * channels + ch] =
                        x >= edgeX && y >= edgeY ? 200 : 50;
        nlm::io::writeImageFile(dir.file("in.png"), nlm::addGaussianNoise(img, 4, 11), {95});
        for (const auto& win : windows) {
            const auto r = runCli({"--sigma", "6", "--template", win[0], "--search", win[1],
                                   dir.file("in.png"), dir.file("out.png")});
            ASSERT_EQ(r.status, 0) << r.err;
            const nlm::io::Image out = nlm::io::readImage(dir.file("out.png"));
            for (int y = edgeY; y < h; ++y)
                ASSERT_EQ(firstBright(out, y), edgeX)
                    << "row " << y << ", windows " << win[0] << "/" << win[1] << ", " << channels;
            for (int x = edgeX; x < w; ++x)
                ASSERT_EQ(firstBrightInColumn(out, x), edgeY)
                    << "column " << x << ", windows " << win[0] << "/" << win[1] << ", "
                    << channels;
        }
    }
}

TEST(CliQuality, ThreadCountDoesNotChangeAByte) {
    for (int channels : {1, 4}) {
        TempDir dir;
        nlm::io::Image input = nlm::addGaussianNoise(nlm::makeScene(72, 61, 3), 15, 5);
        if (channels == 1)
            input = nlm::addGaussianNoise(nlm::makeScene(72, 61, 1), 15, 5);
        else {
            nlm::io::Image rgba(input.width, input.height, 4);
            for (std::size_t i = 0; i < input.pixelCount(); ++i) {
                for (int ch = 0; ch < 3; ++ch)
                    rgba.pixels[i * 4 + ch] = input.pixels[i * 3 + ch];
                rgba.pixels[i * 4 + 3] = static_cast<std::uint8_t>(255 - i % 200);
            }
            input = rgba;
        }
        nlm::io::writeImageFile(dir.file("in.png"), input, {95});
        std::vector<std::vector<std::uint8_t>> results;
        for (const char* threads : {"1", "8", "3"}) {
            const auto r = runCli({"--threads", threads, dir.file("in.png"), dir.file("out.png")});
            ASSERT_EQ(r.status, 0) << r.err;
            results.push_back(clitest::readBytes(dir.file("out.png")));
        }
        EXPECT_EQ(results[0], results[1]) << channels << " channels, threads 1 vs 8";
        EXPECT_EQ(results[0], results[2]) << channels << " channels, threads 1 vs 3";
    }
}

double estimatedSigma(const std::string& err) {
    const std::string key = "estimated noise sigma ";
    const std::size_t at = err.find(key);
    return at == std::string::npos ? -1.0 : std::atof(err.c_str() + at + key.size());
}

TEST(CliQuality, AutoSigmaLandsWithinTwentyPercent) {
    struct Case {
        int w, h, channels;
        std::uint64_t seed;
    };
    const Case scenes[] = {{128, 96, 3, 1}, {128, 96, 1, 2}, {200, 64, 3, 3}};
    for (const Case& s : scenes) {
        TempDir dir;
        const nlm::io::Image clean = nlm::makeScene(s.w, s.h, s.channels);
        for (double noise : {5.0, 10.0, 25.0}) {
            nlm::io::writeImageFile(dir.file("noisy.png"),
                                    nlm::addGaussianNoise(clean, noise, s.seed), {95});
            const auto r = runCli({"--verbose", "--search", "3", "--template", "1",
                                   dir.file("noisy.png"), dir.file("out.png")});
            ASSERT_EQ(r.status, 0) << r.err;
            const double estimate = estimatedSigma(r.err);
            EXPECT_NEAR(estimate, noise, 0.2 * noise)
                << s.w << "x" << s.h << "x" << s.channels << ", noise " << noise << ":\n"
                << r.err;
        }
    }
}

TEST(CliQuality, ProgressBarOnlyOnATerminalAndNotWhenQuiet) {
    if (std::system("script --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs util-linux script to give the command a terminal";
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"),
                            nlm::addGaussianNoise(nlm::makeScene(160, 120, 3), 10, 1), {95});
    auto onTerminal = [&](const std::string& extra) {
        // script gives the command a terminal on all three streams; stdout is discarded.
        const std::string cmd = std::string("script -qec \"'") + NLMEANS_CLI + "' " + extra +
                                " --template 7 --search 21 '" + dir.file("in.png") + "' '" +
                                dir.file("out.png") + "' >/dev/null\" " + dir.file("typescript") +
                                " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::vector<std::uint8_t> t = clitest::readBytes(dir.file("typescript"));
        return std::string(t.begin(), t.end());
    };
    const std::string shown = onTerminal("");
    EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
    const std::string quiet = onTerminal("--quiet");
    EXPECT_EQ(quiet.find('%'), std::string::npos) << quiet;
}

} // namespace

namespace {

double numberAfter(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + key.size());
}

// The settings -v printed, as options: given back, they must give the same bytes.
std::vector<std::string> printedChoice(const std::string& err) {
    std::vector<std::string> args = {"--sigma",    printedAfter(err, ": sigma "),
                                     "--template", printedAfter(err, ", template "),
                                     "--search",   printedAfter(err, ", search ")};
    const std::string chroma = printedAfter(err, "luma-chroma with chroma sigma ");
    if (!chroma.empty())
        args.insert(args.end(), {"--chroma-sigma", chroma});
    return args;
}

// The measured choice reads through JPEG compression to the noise before it, says what it
// chose (for colour from a PNG, the luma/chroma mode when it measures better), and that
// choice given back as printed gives the same bytes, for 16-bit PNG too (the choice printed in
// 8-bit levels); --choice table skips it, and its choice (the estimate times a factor) given
// back as printed gives its bytes too.
TEST(CliQuality, MeasuredChoiceSeesThroughJpegAndReproduces) {
    for (int channels : {1, 3}) {
        for (const std::string ext : {"jpg", "95.jpg", "60.jpg", "png", "16.png"}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << ext);
            const bool jpeg = ext.find("jpg") != std::string::npos, deep = ext == "16.png";
            const int quality = ext == "95.jpg" ? 95 : ext == "60.jpg" ? 60 : 75;
            TempDir dir;
            // At noise 20 the scene's colour edges are where the luma/chroma mode pays.
            const nlm::io::Image noisy =
                nlm::addGaussianNoise(nlm::makeScene(320, 240, channels), jpeg ? 10 : 20, 9);
            const std::string input = dir.file("noisy." + ext);
            nlm::io::writeImageFile(input, deep ? nlm::io::withBitDepth(noisy, 16) : noisy,
                                    {quality});
            const auto r = runCli({"-v", input, dir.file("auto.png")});
            ASSERT_EQ(r.status, 0) << r.err;
            const double estimate = numberAfter(r.err, "estimated noise sigma ");
            const double sigma = numberAfter(r.err, ": sigma ");
            const double chroma = numberAfter(r.err, "luma-chroma with chroma sigma ");
            if (!jpeg) {
                EXPECT_NE(r.err.find("measured choice"), std::string::npos) << r.err;
                EXPECT_EQ(chroma > 0, channels == 3) << r.err;
            } else if (channels == 1 || quality >= 75) {
                // Compression at quality 75 hid most of the noise from the estimate; the model
                // finds it again (for colour from quality 75 too, whose strength is a share of
                // it, not measured).
                const double noise = numberAfter(r.err, "assuming noise ");
                if (quality <= 75)
                    EXPECT_LT(estimate, 0.8 * noise) << r.err;
                EXPECT_NEAR(noise, 10.0, 2.0) << r.err;
                EXPECT_NE(r.err.find("(before JPEG compression)"), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("measured choice") == std::string::npos, channels == 3)
                    << r.err;
                EXPECT_LT(chroma, 0) << r.err;
            } else {
                // Colour JPEG below quality 75 takes the table's choice, joint.
                EXPECT_EQ(r.err.find("measured choice"), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("assuming noise"), std::string::npos) << r.err;
                EXPECT_LT(chroma, 0) << r.err;
            }
            EXPECT_GT(sigma, 0) << r.err;
            std::vector<std::string> args = printedChoice(r.err);
            args.insert(args.end(), {input, dir.file("given.png")});
            const auto again = runCli(args);
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(nlm::io::readImage(dir.file("auto.png")).pixels,
                      nlm::io::readImage(dir.file("given.png")).pixels);
            // The table's sigma (the estimate times a factor) given back as printed too.
            const auto table = runCli({"-v", "--choice", "table", input, dir.file("t.png")});
            ASSERT_EQ(table.status, 0) << table.err;
            EXPECT_EQ(table.err.find("measured choice"), std::string::npos) << table.err;
            args = printedChoice(table.err);
            args.insert(args.end(), {input, dir.file("t-given.png")});
            const auto tableAgain = runCli(args);
            ASSERT_EQ(tableAgain.status, 0) << tableAgain.err;
            EXPECT_EQ(nlm::io::readImage(dir.file("t.png")).pixels,
                      nlm::io::readImage(dir.file("t-given.png")).pixels)
                << table.err;
        }
    }
}

} // namespace
