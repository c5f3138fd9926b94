// image.h - an 8-bit or 16-bit image in memory, as the readers fill it and the writers take it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace nlm::io {

// How a JPEG holds its chroma: the luma component's sampling factors over chroma sampled once
// per block, {1, 1} 4:4:4, {2, 1} 4:2:2, {2, 2} 4:2:0. {0, 0}: not known, or left to the writer.
struct ChromaSampling {
    int h = 0;
    int v = 0;
    bool known() const { return h > 0 && v > 0; }
    bool operator==(const ChromaSampling& o) const { return h == o.h && v == o.v; }
};

// A JPEG file's quantisation tables as its header gives them, and which of them each component
// uses with what sampling: what the compression removed and added, for the automatic choice.
// Only grey and YCbCr files whose tables are complete carry them (components 0 otherwise).
struct JpegTables {
    int components = 0;                                   // 1 grey, 3 Y, Cb, Cr; 0: none
    std::array<std::array<std::uint16_t, 64>, 4> steps{}; // natural (row-major) order
    int tableCount = 0;                                   // 1 + the highest table a component uses
    std::array<int, 3> tableOf{}, hSampling{}, vSampling{};
    bool known() const { return components > 0; }
};

// Interleaved samples, rows top to bottom, no row padding. channels: 1 grey, 2 grey + alpha,
// 3 RGB, 4 RGBA. 16-bit samples are held as uint16_t in the machine's byte order, two bytes of
// `pixels` each; 32-bit ones (TIFF only) as float, nominally 0 ... 1, four bytes each.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    int bitDepth = 8; // 8, 16, or 32 (float)
    std::vector<std::uint8_t> pixels;
    // Carried from input to output so that viewers still show the picture the right way
    // up and in the right colours: the Exif block (TIFF header onwards) and the ICC profile.
    std::vector<std::uint8_t> exif;
    std::vector<std::uint8_t> icc;
    // Why a damaged Exif directory was left out of `exif` (empty when nothing was), for a
    // warning: the picture is still read.
    std::string exifDropped;
    // Also carried, so that ratings, keywords and captions survive: the XMP packet and the
    // IPTC-IIM records (unwrapped from JPEG's APP13 or PNG's raw profile text).
    std::vector<std::uint8_t> xmp;
    std::vector<std::uint8_t> iptc;
    // For a JPEG file, the quality its quantisation tables were made with (1 ... 100): the
    // compression smooths the noise, so the noise estimate reads low. 0 for other files.
    int jpegQuality = 0;
    // For a JPEG file, how its chroma was sampled ({0, 0} for grey files and other layouts)
    // and whether it is progressive; a JPEG written from it can follow them.
    ChromaSampling jpegSampling;
    bool jpegProgressive = false;
    JpegTables jpegTables;
    // Bytes of the file after the image's end (PNG's IEND, JPEG's EOI), which are not read:
    // a trailer some cameras append, or padding. Another image there is refused, unless the
    // file announces it: a JPEG's Multi-Picture Format index (APP2 "MPF") lists the previews
    // and depth maps that cameras and phones store after the main image.
    std::uint64_t bytesAfterImage = 0;
    bool imagesAfterAnnounced = false;

    Image() = default;
    Image(int w, int h, int c, int depth = 8)
        : width(w), height(h), channels(c), bitDepth(depth),
          pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                 static_cast<std::size_t>(c) * static_cast<std::size_t>(depth / 8)) {}

    std::size_t pixelCount() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    int sampleBytes() const { return bitDepth / 8; }
    std::size_t rowBytes() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) *
               static_cast<std::size_t>(sampleBytes());
    }
    // Sample i (of pixelCount() * channels): 0 ... 255, 0 ... 65535, or the float.
    double sample(std::size_t i) const {
        if (bitDepth == 8)
            return pixels[i];
        if (bitDepth == 16) {
            std::uint16_t v;
            std::memcpy(&v, pixels.data() + 2 * i, 2);
            return v;
        }
        float f;
        std::memcpy(&f, pixels.data() + 4 * i, 4);
        return f;
    }
    // The largest level (255, 65535; 1.0 for floats).
    double peak() const { return bitDepth == 8 ? 255.0 : bitDepth == 16 ? 65535.0 : 1.0; }
};

// The image at another bit depth (8, 16 or 32): 8 to 16 multiplies by 257 (exactly the same
// picture), 16 to 8 rounds v * 255 / 65535 to nearest; to float each level is divided by its
// peak; from float, v in [0, 1] is rounded to the nearest level (outside it and NaN clipped
// as the image library clips them). Metadata and the JPEG fields are kept.
Image withBitDepth(const Image& image, int depth);

// The metadata an output keeps from its source: Exif, ICC profile, XMP, IPTC.
inline void copyMetadata(const Image& from, Image& to) {
    to.exif = from.exif;
    to.icc = from.icc;
    to.xmp = from.xmp;
    to.iptc = from.iptc;
}

// Told about an image as it is decoded: sized() once its pixels are allocated (they stay
// where they are from then on), rows(n) as rows 0 ... n - 1 become final. Either may be
// empty. Called from the decoding thread; neither may throw.
struct DecodeObserver {
    std::function<void()> sized;
    std::function<void(int)> rows;
};

// The colour (or grey) channels of a pixel and whether an alpha follows them: 3 for RGB(A),
// 1 for grey (+ alpha). The image library applies the same rule inside (filteredChannels in
// src/image/image_view.h), which this library, a host of it, cannot include.
inline int colourChannels(int channels) {
    return channels >= 3 ? 3 : 1;
}
inline bool hasAlpha(int channels) {
    return channels == 2 || channels == 4;
}

} // namespace nlm::io
