// y4m_stream.h - the YUV4MPEG2 (y4m) video stream: a one-line stream header, then frames, each
// a FRAME line and its planes, one after another (luma, then the chroma planes, then alpha).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nlm::io {

// "YUV4MPEG2 " starts every stream.
constexpr const char* kY4mSignature = "YUV4MPEG2 ";
constexpr std::size_t kY4mSignatureSize = 10;

// Whether `path` ends in .y4m (any case): a name for a y4m stream.
bool hasY4mExtension(const std::string& path);

// The header's or a FRAME line's longest accepted length, its newline included: real streams
// write well under 100 bytes, and a stream without a newline must not be read to its end.
constexpr std::size_t kY4mMaxLineBytes = 4096;

// One plane of a frame: its size in samples and where its first sample lies in the frame's
// bytes. Samples are one byte, or two (little-endian) in streams of more than 8 bits; rows are
// packed, stride() bytes apart.
struct Y4mPlane {
    int width = 0;
    int height = 0;
    std::size_t offset = 0;
    int sampleBytes = 1;
    std::size_t stride() const { return static_cast<std::size_t>(width) * sampleBytes; }
    std::size_t bytes() const { return stride() * static_cast<std::size_t>(height); }
};

// What the stream header says.
struct Y4mHeader {
    int width = 0;
    int height = 0;
    // The C tag's value as written ("420jpeg" when the stream has none, the format's default).
    std::string colourSpace = "420jpeg";
    // The header line after the signature, without its newline, exactly as read: written back
    // unchanged, so the frame rate, interlacing, aspect and every X tag pass through.
    std::string parameters;
    // Luma, then Cb and Cr (none for mono), then alpha (444alpha).
    std::vector<Y4mPlane> planes;
    bool hasAlpha = false; // the last plane is alpha (444alpha)
    int bitDepth = 8;      // bits a sample: 8, or 9 ... 16 in two bytes

    // The sum of the planes' sizes: the bytes of every frame after its FRAME line.
    std::size_t frameBytes() const;
    // 0 luma, 1 chroma, 2 alpha.
    int planeKind(std::size_t plane) const;
};

// The planes of a `width` x `height` frame of the colour space `colourSpace` (mono, 411, 420,
// 420jpeg, 420mpeg2, 420paldv, 422, 444, 444alpha; with more bits a sample mono9 ... mono16 and
// 411, 420, 422, 444, 444alpha followed by p9, p10, p12, p14 or p16), their sizes rounded up where
// the chroma is subsampled, and the bits a sample. False for any other colour space.
bool y4mPlanesOf(const std::string& colourSpace, int width, int height,
                 std::vector<Y4mPlane>& planes, bool& hasAlpha, int& bitDepth);

// A frame: its FRAME line's parameters (after "FRAME", without the newline; usually empty),
// written back unchanged, and its planes' bytes (Y4mHeader::planes says where each one lies).
struct Y4mFrame {
    std::string parameters;
    std::vector<std::uint8_t> samples;
};

} // namespace nlm::io
