// cli_video_test.cpp - y4m streams through the command: each plane filtered as the grey image
// it is, the strengths chosen once per stream (or every N frames), pipes, and the streams that
// break off or claim too much.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "image_file.h"
#include "nlmeans_image.h"
#include "scene/scene.h"
#include "y4m_reader.h"

using clitest::printedAfter;
using clitest::runCli;
using clitest::runCliPiped;
using clitest::shellQuoted;
using clitest::TempDir;

namespace {

struct Plane {
    int w, h;
};

// Frames of noisy grey scenes, one scene per plane; frame f's noise is noise[f].
std::string makeStream(const std::string& header, const std::vector<Plane>& planes,
                       const std::vector<double>& noise) {
    std::string s = "YUV4MPEG2 " + header + "\n";
    for (std::size_t f = 0; f < noise.size(); ++f) {
        s += "FRAME\n";
        for (std::size_t p = 0; p < planes.size(); ++p) {
            const nlm::io::Image plane = nlm::addGaussianNoise(
                nlm::makeScene(planes[p].w, planes[p].h, 1), noise[f], f * 10 + p + 1);
            s.append(plane.pixels.begin(), plane.pixels.end());
        }
    }
    return s;
}

// The same at `bits` bits (two little-endian bytes a sample): each noisy 8-bit scene shifted up,
// its low bits filled from the scene. samples[f][p] is plane p of frame f.
struct DeepStream {
    std::string bytes;
    std::vector<std::vector<std::vector<std::uint16_t>>> samples;
};

DeepStream makeDeepStream(const std::string& header, const std::vector<Plane>& planes, int bits,
                          int frames, double noise) {
    DeepStream s{"YUV4MPEG2 " + header + "\n", {}};
    const int extra = bits - 8;
    s.samples.resize(frames);
    for (int f = 0; f < frames; ++f) {
        s.bytes += "FRAME\n";
        for (std::size_t p = 0; p < planes.size(); ++p) {
            const nlm::io::Image scene = nlm::makeScene(planes[p].w, planes[p].h, 1);
            const nlm::io::Image noisy = nlm::addGaussianNoise(scene, noise, f * 10 + p + 7);
            std::vector<std::uint16_t> samples;
            for (std::size_t i = 0; i < scene.pixels.size(); ++i) {
                const auto v = static_cast<std::uint16_t>(
                    noisy.pixels[i] << extra | (scene.pixels[i] * 7 + i) % (1u << extra));
                samples.push_back(v);
                s.bytes += static_cast<char>(v & 0xFF);
                s.bytes += static_cast<char>(v >> 8);
            }
            s.samples[f].push_back(samples);
        }
    }
    return s;
}

void writeText(const std::string& path, const std::string& bytes) {
    clitest::writeBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<nlm::io::Y4mFrame> framesOf(const std::string& path) {
    nlm::io::Y4mReader reader(path, {});
    std::vector<nlm::io::Y4mFrame> frames;
    nlm::io::Y4mFrame frame;
    while (reader.readFrame(frame))
        frames.push_back(frame);
    return frames;
}

// Plane `p` of a frame as a grey image.
nlm::io::Image planeImage(const nlm::io::Y4mHeader& h, const nlm::io::Y4mFrame& f, int p) {
    const nlm::io::Y4mPlane& plane = h.planes[p];
    nlm::io::Image img(plane.width, plane.height, 1);
    std::copy_n(f.samples.begin() + static_cast<std::ptrdiff_t>(plane.offset), plane.bytes(),
                img.pixels.begin());
    return img;
}

// The command's output for a still grey image with `args`.
std::vector<std::uint8_t> stillResult(const TempDir& dir, const nlm::io::Image& img,
                                      std::vector<std::string> args) {
    nlm::io::writeImageFile(dir.file("plane.png"), img);
    args.push_back(dir.file("plane.png"));
    args.push_back(dir.file("plane_out.png"));
    const auto r = runCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return nlm::io::readImage(dir.file("plane_out.png")).pixels;
}

TEST(Video, EachPlaneIsFilteredAsAGreyImage) {
    // Luma with --sigma, chroma with --chroma-sigma; alpha copied. Every plane must equal the
    // still-image result of that plane alone, whatever the threads.
    struct Case {
        const char* header;
        std::vector<Plane> planes;
    };
    const Case cases[] = {
        {"W33 H21 F25:1 C420mpeg2", {{33, 21}, {17, 11}, {17, 11}}},
        {"W24 H16 C422 XCOLORRANGE=FULL", {{24, 16}, {12, 16}, {12, 16}}},
        {"W20 H14 C444alpha", {{20, 14}, {20, 14}, {20, 14}, {20, 14}}},
        {"W26 H18 Cmono", {{26, 18}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        TempDir dir;
        writeText(dir.file("in.y4m"), makeStream(c.header, c.planes, {12, 12}));
        const auto r = runCli(
            {"--sigma", "12", "--chroma-sigma", "5", dir.file("in.y4m"), dir.file("out.y4m")});
        ASSERT_EQ(r.status, 0) << r.err;
        // Planes filtered one after another (fewer threads than planes) and at once, each with
        // its share of the threads: the same bytes.
        for (const char* threads : {"1", "2", "5"}) {
            SCOPED_TRACE(std::string("--threads ") + threads);
            ASSERT_EQ(runCli({"--threads", threads, "--sigma", "12", "--chroma-sigma", "5",
                              dir.file("in.y4m"), dir.file("threads.y4m")})
                          .status,
                      0);
            EXPECT_EQ(clitest::readBytes(dir.file("threads.y4m")),
                      clitest::readBytes(dir.file("out.y4m")));
        }
        nlm::io::Y4mReader in(dir.file("in.y4m"), {});
        const auto inFrames = framesOf(dir.file("in.y4m"));
        const auto outFrames = framesOf(dir.file("out.y4m"));
        ASSERT_EQ(outFrames.size(), 2u);
        const nlm::io::Y4mHeader& h = in.header();
        for (std::size_t f = 0; f < 2; ++f)
            for (std::size_t p = 0; p < h.planes.size(); ++p) {
                SCOPED_TRACE("frame " + std::to_string(f) + " plane " + std::to_string(p));
                const int kind = h.planeKind(p);
                const auto expected = kind == 2 ? planeImage(h, inFrames[f], p).pixels
                                                : stillResult(dir, planeImage(h, inFrames[f], p),
                                                              {"--sigma", kind == 0 ? "12" : "5"});
                EXPECT_EQ(planeImage(h, outFrames[f], p).pixels, expected);
            }
        // The header line passes through unchanged.
        const auto bytes = clitest::readBytes(dir.file("out.y4m"));
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 11 + std::strlen(c.header)),
                  "YUV4MPEG2 " + std::string(c.header) + "\n");
    }
}

TEST(Video, DeeperStreamsAreFilteredInTheirOwnLevels) {
    // 10- and 16-bit 4:2:0 streams (little-endian samples): each plane is the 16-bit filter's
    // result on it (nlmeans_denoise_frame on the frames around it with --temporal) with --sigma
    // scaled from 8-bit levels (x (2^bits - 1) / 255), the windows chosen for the 8-bit sigma.
    struct Case {
        int bits, temporal;
    };
    for (const Case c : {Case{10, 0}, Case{10, 1}, Case{16, 2}}) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit, --temporal " + std::to_string(c.temporal));
        TempDir dir;
        const std::vector<Plane> planes{{30, 20}, {15, 10}, {15, 10}};
        const int frames = 3;
        const DeepStream stream =
            makeDeepStream("W30 H20 C420p" + std::to_string(c.bits) + " XCOLORRANGE=LIMITED",
                           planes, c.bits, frames, 12);
        const auto& source = stream.samples;
        writeText(dir.file("in.y4m"), stream.bytes);
        const auto r = runCli({"--temporal", std::to_string(c.temporal), "--sigma", "12",
                               "--chroma-sigma", "6", dir.file("in.y4m"), dir.file("out.y4m")});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto out = framesOf(dir.file("out.y4m"));
        ASSERT_EQ(out.size(), static_cast<std::size_t>(frames));
        for (int t = 0; t < frames; ++t) {
            std::size_t at = 0;
            for (std::size_t p = 0; p < planes.size(); ++p) {
                SCOPED_TRACE("frame " + std::to_string(t) + ", plane " + std::to_string(p));
                const double sigma = p == 0 ? 12.0 : 6.0;
                nlmeans_settings s = NLMEANS_SETTINGS_INIT;
                s.sample_type = NLMEANS_SAMPLE_UINT16;
                s.options.sigma = sigma * ((1 << c.bits) - 1) / 255.0;
                // The windows the stream's first frame chose, with its neighbours or alone.
                double factor = 0.0;
                (c.temporal > 0 ? nlmeans_temporal_choice : nlmeans_automatic_choice)(
                    sigma, 1, 0, &s.options.template_size, &s.options.search_size, &factor);
                const int first = std::max(0, t - c.temporal);
                const int last = std::min(frames - 1, t + c.temporal);
                std::vector<const void*> window;
                for (int f = first; f <= last; ++f)
                    window.push_back(source[f][p].data());
                std::vector<std::uint16_t> expected(source[t][p].size());
                const std::ptrdiff_t stride = planes[p].w * 2;
                ASSERT_EQ(nlmeans_denoise_frame(window.data(), static_cast<int>(window.size()),
                                                t - first, stride, expected.data(), stride,
                                                planes[p].w, planes[p].h, 1, &s, nullptr),
                          NLMEANS_OK);
                std::vector<std::uint16_t> got;
                for (std::size_t i = 0; i < expected.size(); ++i, at += 2)
                    got.push_back(static_cast<std::uint16_t>(out[t].samples[at] |
                                                             out[t].samples[at + 1] << 8));
                EXPECT_EQ(got, expected);
                EXPECT_NE(got, source[t][p]);
            }
        }
    }
}

TEST(Video, TemporalSearchesTheFramesAroundEachOne) {
    // Every plane of frame t is nlmeans_denoise_frame's result on that plane of frames
    // t - R ... t + R, fewer at the stream's ends.
    TempDir dir;
    const std::vector<Plane> planes{{24, 18}, {12, 9}, {12, 9}};
    writeText(dir.file("in.y4m"), makeStream("W24 H18 F25:1", planes, {14, 14, 14, 14, 14}));
    const auto r = runCli({"--temporal", "1", "--sigma", "14", "--chroma-sigma", "7",
                           dir.file("in.y4m"), dir.file("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    nlm::io::Y4mReader in(dir.file("in.y4m"), {});
    const nlm::io::Y4mHeader& h = in.header();
    const auto inFrames = framesOf(dir.file("in.y4m"));
    const auto outFrames = framesOf(dir.file("out.y4m"));
    ASSERT_EQ(outFrames.size(), 5u);
    for (int t = 0; t < 5; ++t)
        for (std::size_t p = 0; p < 3; ++p) {
            SCOPED_TRACE("frame " + std::to_string(t) + " plane " + std::to_string(p));
            const double sigma = p == 0 ? 14.0 : 7.0;
            nlmeans_settings s = NLMEANS_SETTINGS_INIT;
            s.options.sigma = sigma;
            std::vector<const void*> window;
            for (int f = std::max(0, t - 1); f <= std::min(4, t + 1); ++f)
                window.push_back(inFrames[f].samples.data() + h.planes[p].offset);
            const int w = h.planes[p].width, ht = h.planes[p].height;
            std::vector<std::uint8_t> expected(static_cast<std::size_t>(w) * ht);
            ASSERT_EQ(nlmeans_denoise_frame(window.data(), static_cast<int>(window.size()),
                                            t == 0 ? 0 : 1, w, expected.data(), w, w, ht, 1, &s,
                                            nullptr),
                      NLMEANS_OK);
            EXPECT_EQ(planeImage(h, outFrames[t], static_cast<int>(p)).pixels, expected);
        }
}

TEST(Video, AutomaticStrengthsComeFromTheFirstFrameOrEveryNFrames) {
    // Frame 2 is far noisier than frame 1. Once per stream, frame 2 gets frame 1's luma
    // strength; with --reestimate 1 each frame's luma is the still image's automatic result
    // from the table (a stream's planes take it, not the measured choice).
    TempDir dir;
    const std::vector<Plane> planes{{40, 30}, {20, 15}, {20, 15}};
    writeText(dir.file("in.y4m"), makeStream("W40 H30", planes, {4, 30}));
    ASSERT_EQ(runCli({dir.file("in.y4m"), dir.file("once.y4m")}).status, 0);
    ASSERT_EQ(runCli({"--reestimate", "1", dir.file("in.y4m"), dir.file("each.y4m")}).status, 0);
    nlm::io::Y4mReader in(dir.file("in.y4m"), {});
    const auto inFrames = framesOf(dir.file("in.y4m"));
    const auto once = framesOf(dir.file("once.y4m"));
    const auto each = framesOf(dir.file("each.y4m"));
    ASSERT_EQ(once.size(), 2u);
    ASSERT_EQ(each.size(), 2u);
    const nlm::io::Y4mHeader& h = in.header();
    for (int f = 0; f < 2; ++f)
        EXPECT_EQ(planeImage(h, each[f], 0).pixels,
                  stillResult(dir, planeImage(h, inFrames[f], 0), {"--choice", "table"}));
    EXPECT_EQ(once[0].samples, each[0].samples);
    EXPECT_NE(planeImage(h, once[1], 0).pixels, planeImage(h, each[1], 0).pixels);
}

TEST(Video, PrintedStrengthsGivenBackGiveTheSameBytes) {
    // -v prints each automatic strength (in 8-bit levels) exactly: given back as --sigma and
    // --chroma-sigma, they give the stream's bytes again at every depth, alone and with
    // --temporal. Grey streams give back the windows printed too; colour ones fix them on both
    // runs (luma and chroma may choose different ones, and the options set both).
    struct Case {
        const char* colour;
        int bits, temporal;
    };
    const Case cases[] = {{"mono", 8, 0},    {"420", 8, 1},     {"mono10", 10, 1},
                          {"420p10", 10, 0}, {"mono16", 16, 2}, {"420p16", 16, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.colour) + ", --temporal " + std::to_string(c.temporal));
        TempDir dir;
        const bool grey = std::string(c.colour).rfind("mono", 0) == 0;
        std::vector<Plane> planes{{40, 30}};
        if (!grey)
            planes.insert(planes.end(), {{20, 15}, {20, 15}});
        const std::string header = "W40 H30 C" + std::string(c.colour);
        writeText(dir.file("in.y4m"), c.bits == 8
                                          ? makeStream(header, planes, {11, 11, 11})
                                          : makeDeepStream(header, planes, c.bits, 3, 11).bytes);
        std::vector<std::string> windows;
        if (!grey)
            windows = {"--template", "5", "--search", "11"};
        std::vector<std::string> args = {"-v", "--temporal", std::to_string(c.temporal)};
        args.insert(args.end(), windows.begin(), windows.end());
        args.insert(args.end(), {dir.file("in.y4m"), dir.file("auto.y4m")});
        const auto first = runCli(args);
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string luma = printedAfter(first.err, "luma sigma ");
        ASSERT_FALSE(luma.empty()) << first.err;
        args = {"--temporal", std::to_string(c.temporal), "--sigma", luma};
        if (grey) {
            args.insert(args.end(), {"--template", printedAfter(first.err, ", template "),
                                     "--search", printedAfter(first.err, ", search ")});
        } else {
            const std::string chroma = printedAfter(first.err, "chroma sigma ");
            ASSERT_FALSE(chroma.empty()) << first.err;
            args.insert(args.end(), {"--chroma-sigma", chroma});
            args.insert(args.end(), windows.begin(), windows.end());
        }
        args.insert(args.end(), {dir.file("in.y4m"), dir.file("given.y4m")});
        const auto again = runCli(args);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(clitest::readBytes(dir.file("auto.y4m")) ==
                    clitest::readBytes(dir.file("given.y4m")))
            << first.err;
    }
}

TEST(Video, DeeperStreamsAreEstimatedAtTheirOwnTopLevel) {
    // A noisy picture whose top third is blown out at the stream's largest level, at 10 and 12
    // bits, and the same picture at 16 bits (its samples' bits repeated, top onto 65535): the
    // blocks that touch the top level are left out of the estimate at every depth, so the
    // estimates (in 8-bit levels) and the choices agree. Read as they are, the 10- and 12-bit
    // flat blocks would look noiseless.
    const int w = 64, h = 48;
    const nlm::io::Image scene = nlm::makeScene(w, h, 1);
    const nlm::io::Image noisy = nlm::addGaussianNoise(scene, 10, 5);
    const auto stream = [&](int bits, const std::vector<std::uint16_t>& samples) {
        std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " Cmono" +
                        std::to_string(bits) + "\nFRAME\n";
        for (std::uint16_t v : samples) {
            s += static_cast<char>(v & 0xFF);
            s += static_cast<char>(v >> 8);
        }
        return s;
    };
    for (const int bits : {10, 12}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit");
        TempDir dir;
        const int extra = bits - 8;
        const auto top = static_cast<std::uint16_t>((1 << bits) - 1);
        std::vector<std::uint16_t> deep, sixteen;
        for (std::size_t i = 0; i < noisy.pixels.size(); ++i) {
            const auto v = static_cast<std::uint16_t>(
                i < static_cast<std::size_t>(w) * (h / 3)
                    ? top
                    : noisy.pixels[i] << extra | (scene.pixels[i] * 7 + i) % (1u << extra));
            deep.push_back(v);
            sixteen.push_back(static_cast<std::uint16_t>(v << (16 - bits) | v >> (2 * bits - 16)));
        }
        std::string estimate[2], windows[2];
        for (int k = 0; k < 2; ++k) {
            const std::string in = dir.file(std::to_string(k) + ".y4m");
            writeText(in, k == 0 ? stream(bits, deep) : stream(16, sixteen));
            const auto r = runCli({"-v", in, dir.file("out.y4m")});
            ASSERT_EQ(r.status, 0) << r.err;
            estimate[k] = printedAfter(r.err, "(estimated noise ");
            windows[k] =
                printedAfter(r.err, ", template ") + "/" + printedAfter(r.err, ", search ");
        }
        const double atDepth = std::atof(estimate[0].c_str());
        const double at16 = std::atof(estimate[1].c_str());
        EXPECT_GT(at16, 5.0);
        EXPECT_NEAR(atDepth, at16, 0.01 * at16);
        EXPECT_EQ(windows[0], windows[1]);
    }
}

// A stream whose every plane is a fine random texture (+-20 around mid-grey) moving one pixel
// right and down a frame, each frame with Gaussian noise of standard deviation `noise`: the
// texture is as strong as the noise, so one frame's estimate reads both.
std::string movingTextureStream(const std::vector<Plane>& planes, int frames, double noise) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> texture(108, 148);
    std::normal_distribution<double> gauss(0.0, noise);
    std::vector<std::vector<int>> big;
    for (const Plane& p : planes) {
        big.emplace_back(static_cast<std::size_t>(p.w + frames) * (p.h + frames));
        for (int& v : big.back())
            v = texture(rng);
    }
    std::string s = "YUV4MPEG2 W" + std::to_string(planes[0].w) + " H" +
                    std::to_string(planes[0].h) + " F25:1\n";
    for (int f = 0; f < frames; ++f) {
        s += "FRAME\n";
        for (std::size_t i = 0; i < planes.size(); ++i)
            for (int y = 0; y < planes[i].h; ++y)
                for (int x = 0; x < planes[i].w; ++x) {
                    const double v =
                        big[i][static_cast<std::size_t>(y + f) * (planes[i].w + frames) + x + f] +
                        gauss(rng);
                    s += static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v + 0.5));
                }
    }
    return s;
}

TEST(Video, TemporalStrengthsComeFromTheFrameAndItsNeighbours) {
    // With --temporal the automatic strengths come from the first frame and the frames after it
    // in its window (nlmeans_estimate_noise_frame), below what the first frame alone reads on
    // this texture; -v prints them so that, given back, they give the same bytes.
    TempDir dir;
    const std::vector<Plane> planes{{112, 96}, {56, 48}, {56, 48}};
    writeText(dir.file("in.y4m"), movingTextureStream(planes, 4, 10.0));
    const auto r =
        runCli({"-v", "--temporal", "2", "--threads", "3", dir.file("in.y4m"), dir.file("a.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex line("(luma|chroma) sigma ([0-9.]+) \\(estimated noise ([0-9.]+)\\)");
    std::vector<std::string> sigma, estimate;
    for (std::sregex_iterator m(r.err.begin(), r.err.end(), line), end; m != end; ++m) {
        sigma.push_back((*m)[2]);
        estimate.push_back((*m)[3]);
    }
    ASSERT_EQ(sigma.size(), 2u) << r.err;
    nlm::io::Y4mReader in(dir.file("in.y4m"), {});
    const nlm::io::Y4mHeader& h = in.header();
    const auto inFrames = framesOf(dir.file("in.y4m"));
    const auto out = framesOf(dir.file("a.y4m"));
    ASSERT_EQ(out.size(), 4u);
    // Frame 1's window is frames 1 ... 3 of the stream.
    const auto window = [&](int p) {
        std::vector<const void*> w;
        for (int f = 0; f < 3; ++f)
            w.push_back(inFrames[f].samples.data() + h.planes[p].offset);
        return w;
    };
    double chroma = 0.0;
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE("plane " + std::to_string(p));
        const int w = h.planes[p].width, ht = h.planes[p].height;
        double e = 0.0, still = 0.0;
        ASSERT_EQ(nlmeans_estimate_noise_frame(window(p).data(), 3, 0, w, w, ht, 1,
                                               NLMEANS_SAMPLE_UINT8, 1, &e),
                  NLMEANS_OK);
        ASSERT_EQ(nlmeans_estimate_noise(static_cast<const unsigned char*>(window(p)[0]), w, w, ht,
                                         1, 1, &still),
                  NLMEANS_OK);
        EXPECT_LT(e, 0.8 * still);
        if (p > 0) {
            chroma += e / 2.0;
            continue;
        }
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", e);
        EXPECT_EQ(estimate[0], text);
        // Luma is the library's automatic result for the frame and its neighbours.
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(w) * ht);
        ASSERT_EQ(nlmeans_denoise_frame(window(p).data(), 3, 0, w, expected.data(), w, w, ht, 1,
                                        nullptr, nullptr),
                  NLMEANS_OK);
        EXPECT_EQ(planeImage(h, out[0], 0).pixels, expected);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", chroma);
    EXPECT_EQ(estimate[1], text);
    ASSERT_EQ(runCli({"--temporal", "2", "--sigma", sigma[0], "--chroma-sigma", sigma[1],
                      dir.file("in.y4m"), dir.file("b.y4m")})
                  .status,
              0);
    EXPECT_EQ(clitest::readBytes(dir.file("a.y4m")), clitest::readBytes(dir.file("b.y4m")));
}

TEST(Video, PipesGiveTheFileBytesAndRunsRepeatThem) {
    TempDir dir;
    writeText(dir.file("in.y4m"),
              makeStream("W40 H30 F30:1 Ip", {{40, 30}, {20, 15}, {20, 15}}, {10, 10, 10}));
    ASSERT_EQ(runCli({dir.file("in.y4m"), dir.file("a.y4m")}).status, 0);
    ASSERT_EQ(runCli({dir.file("in.y4m"), dir.file("b.y4m")}).status, 0);
    const auto piped =
        runCliPiped({"-", "-"}, "cat " + shellQuoted(dir.file("in.y4m")), dir.file("piped.y4m"));
    EXPECT_EQ(piped.status, 0) << piped.err;
    // A stream is told by its signature, whatever its name.
    std::filesystem::copy_file(dir.file("in.y4m"), dir.file("in.video"));
    ASSERT_EQ(runCli({dir.file("in.video"), dir.file("c.y4m")}).status, 0);
    const auto a = clitest::readBytes(dir.file("a.y4m"));
    EXPECT_EQ(a, clitest::readBytes(dir.file("b.y4m")));
    EXPECT_EQ(a, clitest::readBytes(dir.file("piped.y4m")));
    EXPECT_EQ(a, clitest::readBytes(dir.file("c.y4m")));
    EXPECT_NE(a, clitest::readBytes(dir.file("in.y4m")));
}

TEST(Video, AStreamThatBreaksOffKeepsTheFramesBeforeIt) {
    TempDir dir;
    const std::string whole = makeStream("W40 H30", {{40, 30}, {20, 15}, {20, 15}}, {10, 10, 10});
    writeText(dir.file("whole.y4m"), whole);
    ASSERT_EQ(runCli({"--sigma", "10", dir.file("whole.y4m"), dir.file("whole_out.y4m")}).status,
              0);
    const auto full = framesOf(dir.file("whole_out.y4m"));
    // Cut 700 bytes into the last frame, or into the second (a frame is 6 + 1800 bytes).
    struct Cut {
        std::size_t bytes;
        std::size_t kept;
        const char* message;
    };
    const Cut cuts[] = {
        {700, 2,
         "truncated: frame 3 has 1100 of its 1800 bytes (the 2 frames before it are "
         "written)"},
        {700 + 1806, 1,
         "truncated: frame 2 has 1100 of its 1800 bytes (the frame before it is "
         "written)"},
    };
    for (const Cut& cut : cuts) {
        writeText(dir.file("cut.y4m"), whole.substr(0, whole.size() - cut.bytes));
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(testing::Message() << cut.kept << (piped ? " piped" : " file"));
            const std::string out = dir.file(piped ? "piped_out.y4m" : "cut_out.y4m");
            const auto r = piped ? runCliPiped({"--sigma", "10", "-", "-"},
                                               "cat " + shellQuoted(dir.file("cut.y4m")), out)
                                 : runCli({"--sigma", "10", dir.file("cut.y4m"), out});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(cut.message), std::string::npos) << r.err;
            const auto kept = framesOf(out);
            ASSERT_EQ(kept.size(), cut.kept);
            for (std::size_t k = 0; k < cut.kept; ++k)
                EXPECT_EQ(kept[k].samples, full[k].samples);
        }
    }
}

TEST(Video, RefusedStreamsAndOutputs) {
    TempDir dir;
    writeText(dir.file("in.y4m"), makeStream("W8 H8 Cmono", {{8, 8}}, {10}));
    writeText(dir.file("huge.y4m"), "YUV4MPEG2 W14000 H14000 C444\nFRAME\nabc");
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(8, 8, 1));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"a y4m INPUT to a PNG",
         {dir.file("in.y4m"), dir.file("out.png")},
         "out.png: a y4m INPUT is written as y4m: name OUTPUT *.y4m or '-'"},
        {"a PNG INPUT to y4m",
         {dir.file("in.png"), dir.file("out.y4m")},
         "out.y4m: y4m is written only from a y4m INPUT"},
        {"--compare",
         {"--compare", dir.file("in.png"), dir.file("in.y4m"), dir.file("o.y4m")},
         "--compare works on images, not on y4m streams"},
        {"--temporal on an image",
         {"--temporal", "1", dir.file("in.png"), dir.file("o.png")},
         "--temporal works on y4m streams, not on images"},
        {"over --max-pixels",
         {"--max-pixels", "10", dir.file("in.y4m"), dir.file("o.y4m")},
         "(raise it with --max-pixels)"},
        {"a huge claim",
         {dir.file("huge.y4m"), dir.file("o.y4m")},
         "truncated: frame 1 has 3 of its 588000000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = runCli(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_LT(r.peakKiB, 200 * 1024); // the huge claim's frame is never allocated whole
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.y4m")));
}

} // namespace
