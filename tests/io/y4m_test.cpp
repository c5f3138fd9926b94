// y4m_test.cpp - the y4m reader and writer: the planes of every colour space, the header and
// FRAME lines carried byte for byte, and the refusals of malformed and hostile streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "error.h"
#include "y4m_reader.h"
#include "y4m_writer.h"

namespace {

using nlm::io::ErrorCode;
using nlm::io::Y4mFrame;
using nlm::io::Y4mReader;

std::string bytesOf(const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// A file holding `content`, rewound.
std::FILE* fileWith(const std::string& content) {
    // tmpfile opens in binary update mode and removes the file at fclose, which is left to the
    // caller. The length comes from the string, so zero bytes inside the content are written like
    // any other.
    std::FILE* f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    // Besides moving to the start, this is the repositioning C demands between writing to an
    // update stream and reading from it.
    std::rewind(f);
    return f;
}

// A stream of `frames` frames of `frameBytes` bytes, each sample (frame * 31 + i) % 251.
std::string stream(const std::string& header, std::size_t frameBytes, int frames,
                   const std::string& frameParameters = "") {
    std::string s = "YUV4MPEG2 " + header + "\n";
    for (int f = 0; f < frames; ++f) {
        s += "FRAME" + frameParameters + "\n";
        // The samples run from 0 to 250, so a frame longer than 10 bytes contains a newline byte
        // (i = 10 in frame 0): samples have to be taken by count, not up to a line end. The step
        // of 31 makes neighbouring frames differ, so a repeated or swapped frame shows.
        for (std::size_t i = 0; i < frameBytes; ++i)
            s += static_cast<char>((f * 31 + i) % 251);
    }
    return s;
}

struct ReadBack {
    std::vector<Y4mFrame> frames;
    std::string written; // the frames written again by the writer
};

// Meant for well-formed streams: frames are read until readFrame returns false, and each is
// written with its own parameters before the next one is read into the same object.
ReadBack readAndWrite(const std::string& content) {
    std::FILE* in = fileWith(content);
    Y4mReader reader(in, "test.y4m", {});
    std::FILE* out = std::tmpfile();
    ReadBack r;
    {
        // The header is available once the reader is constructed, so the writer can take it before
        // a frame is read. The enclosing block ends the writer's life before the output is
        // measured, while the FILE stays open for reading back.
        nlm::io::Y4mWriter writer(out, reader.header(), "out.y4m");
        Y4mFrame frame;
        while (reader.readFrame(frame)) {
            writer.writeFrame(frame.parameters, frame.samples.data());
            // A copy, because the next readFrame fills the same object.
            r.frames.push_back(frame);
        }
    }
    std::fclose(in);
    // The position stands at the end of what was written and so gives the length; it has to be
    // taken before the rewind.
    r.written.resize(static_cast<std::size_t>(std::ftell(out)));
    std::rewind(out);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would not
    // compile in a function that returns ReadBack.
    EXPECT_EQ(std::fread(r.written.data(), 1, r.written.size(), out), r.written.size());
    std::fclose(out);
    return r;
}

TEST(Y4m, PlanesOfEveryColourSpace) {
    struct Case {
        const char* colourSpace; // "" for a header without C
        int w, h;
        std::vector<std::pair<int, int>> planes;
        bool alpha;
        int depth = 8;
    };
    const Case cases[] = {
        {"", 7, 5, {{7, 5}, {4, 3}, {4, 3}}, false}, // 420jpeg by default; odd sizes round up
        {"420jpeg", 8, 6, {{8, 6}, {4, 3}, {4, 3}}, false},
        {"420mpeg2", 8, 6, {{8, 6}, {4, 3}, {4, 3}}, false},
        {"420paldv", 8, 6, {{8, 6}, {4, 3}, {4, 3}}, false},
        {"420", 9, 3, {{9, 3}, {5, 2}, {5, 2}}, false},
        {"411", 9, 3, {{9, 3}, {3, 3}, {3, 3}}, false},
        {"422", 9, 3, {{9, 3}, {5, 3}, {5, 3}}, false},
        {"444", 9, 3, {{9, 3}, {9, 3}, {9, 3}}, false},
        {"444alpha", 2, 3, {{2, 3}, {2, 3}, {2, 3}, {2, 3}}, true},
        {"mono", 5, 1, {{5, 1}}, false},
        {"420p10", 9, 3, {{9, 3}, {5, 2}, {5, 2}}, false, 10}, // two bytes a sample
        {"422p12", 9, 3, {{9, 3}, {5, 3}, {5, 3}}, false, 12},
        {"444p16", 2, 2, {{2, 2}, {2, 2}, {2, 2}}, false, 16},
        {"444alphap10", 2, 2, {{2, 2}, {2, 2}, {2, 2}, {2, 2}}, true, 10},
        {"mono9", 5, 1, {{5, 1}}, false, 9},
        {"mono16", 5, 1, {{5, 1}}, false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colourSpace);
        // Depths above 8 take two bytes a sample: 420p10 at 9x3 has (27 + 10 + 10) * 2 = 94 bytes
        // a frame.
        const std::size_t sampleBytes = c.depth > 8 ? 2 : 1;
        std::size_t bytes = 0;
        for (const auto& [w, h] : c.planes)
            bytes += static_cast<std::size_t>(w) * h * sampleBytes;
        const std::string cTag = *c.colourSpace ? std::string(" C") + c.colourSpace : "";
        // The tags beyond the size matter for the byte comparison at the end of the case: one
        // dropped, reordered or respelled would change the written stream.
        const std::string header = "W" + std::to_string(c.w) + " H" + std::to_string(c.h) +
                                   " F30000:1001 It A128:117" + cTag + " XCOLORRANGE=FULL";
        const std::string content = stream(header, bytes, 3, " Ib XFRAMETAG");
        const ReadBack r = readAndWrite(content);

        std::FILE* in = fileWith(content);
        Y4mReader reader(in, "test.y4m", {});
        const nlm::io::Y4mHeader& h = reader.header();
        std::fclose(in);
        EXPECT_EQ(h.width, c.w);
        EXPECT_EQ(h.height, c.h);
        EXPECT_EQ(h.hasAlpha, c.alpha);
        EXPECT_EQ(h.bitDepth, c.depth);
        // Fatal, since the loop below indexes both lists with the same i.
        ASSERT_EQ(h.planes.size(), c.planes.size());
        // Planes lie one after another without gaps: 422 at 9x3 puts them at 0, 27 and 42 and ends
        // at 57, the frame size. Offsets count bytes, so they double at depths above 8.
        std::size_t offset = 0;
        for (std::size_t i = 0; i < c.planes.size(); ++i) {
            EXPECT_EQ(h.planes[i].width, c.planes[i].first);
            EXPECT_EQ(h.planes[i].height, c.planes[i].second);
            EXPECT_EQ(h.planes[i].offset, offset);
            offset += h.planes[i].bytes();
        }
        EXPECT_EQ(h.frameBytes(), bytes);
        ASSERT_EQ(r.frames.size(), 3u);
        EXPECT_EQ(r.frames[2].parameters, " Ib XFRAMETAG");
        // Frame 2 starts with (2 * 31 + 0) % 251 = 62, also at two bytes a sample, as samples
        // holds raw bytes.
        EXPECT_EQ(static_cast<int>(r.frames[2].samples[0]), 62);
        EXPECT_EQ(r.written, content); // every tag of the header and FRAME lines kept
    }
}

TEST(Y4m, RefusedStreams) {
    const std::string frame420 = std::string(6, 'x'); // 2x2 4:2:0: 4 + 1 + 1 bytes
    struct Case {
        const char* what;
        std::string content;
        ErrorCode code;
        const char* message;
        int framesBefore; // whole frames read before the refusal
    };
    // Messages number frames from 1. In "frame cut" six bytes complete frame 1, so framesBefore is
    // 1, and the second FRAME line is followed by 3 bytes, hence 3 of 6 in frame 2. In "no FRAME
    // line" the second run of x stands where that line belongs.
    const Case cases[] = {
        {"empty", "", ErrorCode::notAnImage, "test.y4m: empty, not a y4m stream", 0},
        {"a PNG", "\x89PNG\r\n\x1a\n....", ErrorCode::notAnImage, "no YUV4MPEG2 signature", 0},
        {"no width", "YUV4MPEG2 H2\n", ErrorCode::corrupt, "has no W (width)", 0},
        {"no height", "YUV4MPEG2 W2 F25:1\n", ErrorCode::corrupt, "has no H (height)", 0},
        {"width 0", "YUV4MPEG2 W0 H2\n", ErrorCode::corrupt, "W '0' is not a size", 0},
        {"width not a number", "YUV4MPEG2 W2x H2\n", ErrorCode::corrupt, "W '2x' is not", 0},
        {"width beyond int", "YUV4MPEG2 W99999999999 H2\n", ErrorCode::corrupt, "is not a size", 0},
        {"header cut", "YUV4MPEG2 W2 H2", ErrorCode::corrupt, "truncated in the stream header", 0},
        {"header without end", "YUV4MPEG2 W2 H2 X" + std::string(5000, 'a'), ErrorCode::corrupt,
         "the stream header is longer than 4096 bytes", 0},
        {"a siting with a depth", "YUV4MPEG2 W2 H2 C420jpegp10\n", ErrorCode::unsupported,
         "unknown colour space C420jpegp10", 0},
        {"11-bit", "YUV4MPEG2 W2 H2 C420p11\n", ErrorCode::unsupported,
         "unknown colour space C420p11", 0},
        {"10-bit frame cut", "YUV4MPEG2 W2 H2 Cmono10\nFRAME\nabcdefg", ErrorCode::corrupt,
         "truncated: frame 1 has 7 of its 8 bytes", 0},
        {"unknown colour space", "YUV4MPEG2 W2 H2 C420foo\n", ErrorCode::unsupported,
         "unknown colour space C420foo", 0},
        {"over the pixel limit", "YUV4MPEG2 W20000 H20000\n", ErrorCode::overPixelLimit, "", 0},
        {"frame cut", "YUV4MPEG2 W2 H2\nFRAME\n" + frame420 + "FRAME\nxxx", ErrorCode::corrupt,
         "truncated: frame 2 has 3 of its 6 bytes", 1},
        {"FRAME line cut", "YUV4MPEG2 W2 H2\nFRAME\n" + frame420 + "FRA", ErrorCode::corrupt,
         "truncated in the FRAME line of frame 2", 1},
        {"no FRAME line", "YUV4MPEG2 W2 H2\nFRAME\n" + frame420 + frame420, ErrorCode::corrupt,
         "frame 2 does not start with a FRAME line", 1},
        {"an empty line", "YUV4MPEG2 W2 H2\n\n" + frame420, ErrorCode::corrupt,
         "frame 1 does not start with a FRAME line", 0},
        {"FRAMES", "YUV4MPEG2 W2 H2\nFRAMES\n" + frame420, ErrorCode::corrupt,
         "frame 1 does not start with a FRAME line", 0},
        {"FRAME line without end", "YUV4MPEG2 W2 H2\nFRAME " + std::string(5000, 'a'),
         ErrorCode::corrupt, "the FRAME line of frame 1 is longer than 4096 bytes", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* in = fileWith(c.content);
        // Stays -1 while the constructor runs. The max at the end turns it into 0, so a refused
        // header and a refusal in the first frame both count as no frames.
        int frames = -1;
        try {
            Y4mReader reader(in, "test.y4m", {});
            Y4mFrame frame;
            frames = 0;
            while (reader.readFrame(frame))
                ++frames;
            // Reached when readFrame returned false, that is when the stream ended without a
            // refusal.
            ADD_FAILURE() << "accepted";
        } catch (const nlm::io::Error& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        std::fclose(in);
        EXPECT_EQ(std::max(frames, 0), c.framesBefore);
    }
}

TEST(Y4m, AStreamOfNoFramesAndTheEnd) {
    // A header alone is a stream of no frames; the end after a whole frame is the end.
    EXPECT_TRUE(readAndWrite("YUV4MPEG2 W2 H2 Cmono\n").frames.empty());
    // 4x4 mono is 16 bytes a frame, so the stream ends exactly on a frame boundary and the third
    // readFrame returns false instead of throwing.
    EXPECT_EQ(readAndWrite(stream("W4 H4 Cmono", 16, 2)).frames.size(), 2u);
}

TEST(Y4m, AHugeClaimAllocatesOnlyWhatComes) {
    // 14000 x 14000 4:4:4 within the default pixel limit would be 588 MB a frame; a stream that
    // holds a few bytes of it gets a buffer of about those bytes, not of the claim.
    std::FILE* in = fileWith("YUV4MPEG2 W14000 H14000 C444\nFRAME\nabc");
    // The claimed size is within the pixel limit, so construction succeeds and the throw is left
    // to readFrame, which finds 3 bytes of the frame.
    Y4mReader reader(in, "test.y4m", {});
    Y4mFrame frame;
    EXPECT_THROW(reader.readFrame(frame), nlm::io::Error);
    // The frame is declared outside the throwing call, so its buffer can still be examined.
    // Capacity is measured because it shows the memory obtained even if the size was reduced; the
    // bound is 4 MiB.
    EXPECT_LE(frame.samples.capacity(), std::size_t{4} << 20);
    std::fclose(in);
}

} // namespace
