// make_seeds.cpp - writes the fuzzers' seed corpora: small PNG and JPEG files of every kind
// the command reads (each PNG colour type and low bit depth, palette with transparency,
// interlaced, 16-bit; baseline, progressive, arithmetic, grey, subsampled JPEG with restart
// markers, Exif and ICC), headers that claim far more than their data, and inputs for the
// band fuzzer. The command's own writers make the plain files; libpng and libjpeg directly
// (crafted_jpeg.h) the kinds the command never writes.
//
//   make_seeds DECODE_DIR BAND_DIR IMAGE_DIR
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "command_pipeline.h"
#include "crafted_jpeg.h"
#include "exif_block.h"
#include "image.h"
#include "image_file.h"
#include "jpeg_codec.h"
#include "png_codec.h"
#include "scene/scene.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

void save(const fs::path& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
}

// A PNG straight from libpng: `samples` one value per sample, 16-bit samples high byte first.
Bytes rawPng(int w, int h, int type, int depth, const Bytes& samples, bool interlaced,
             const Bytes& palette = {}, const Bytes& alphaOfPalette = {}) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "make_seeds: libpng failed\n");
        std::exit(1);
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, std::size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, depth, type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3)
        colours.push_back(png_color{palette[i], palette[i + 1], palette[i + 2]});
    if (!colours.empty())
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    if (!alphaOfPalette.empty())
        png_set_tRNS(png, info, alphaOfPalette.data(), static_cast<int>(alphaOfPalette.size()),
                     nullptr);
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    const std::size_t samplesPerRow = static_cast<std::size_t>(w) * channels;
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<Bytes> rows(h, Bytes(rowBytes, 0));
    for (int y = 0; y < h; ++y)
        for (std::size_t i = 0; i < samplesPerRow; ++i) {
            const std::uint8_t v = samples[(y * samplesPerRow + i) % samples.size()];
            if (depth == 16) {
                rows[y][2 * i] = v;
                rows[y][2 * i + 1] = static_cast<std::uint8_t>(v ^ 0x5A);
            } else if (depth == 8) {
                rows[y][i] = v;
            } else { // packed, most significant bits first
                const int perByte = 8 / depth;
                const int shift = 8 - depth * (1 + static_cast<int>(i % perByte));
                rows[y][i / perByte] |=
                    static_cast<std::uint8_t>((v & ((1 << depth) - 1)) << shift);
            }
        }
    std::vector<png_bytep> pointers;
    for (Bytes& r : rows)
        pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A minimal ICC profile libpng accepts: an RGB display profile header and no tags.
Bytes iccProfile() {
    Bytes p(132, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put32(0, 132);
    put32(8, 0x02100000);
    std::memcpy(&p[12], "mntrRGB XYZ ", 12);
    std::memcpy(&p[36], "acsp", 4);
    put32(68, 0x0000F6D6); // D50 illuminant, s15Fixed16
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    return p;
}

// A TIFF header with one IFD entry: orientation 6.
Bytes exifBlock() {
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
            0,   0,   0, 1,  0, 6, 0, 0, 0, 0, 0,    0,    0, 0};
}

Bytes randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<std::uint8_t>(rng());
    return b;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_seeds DECODE_DIR BAND_DIR IMAGE_DIR\n");
        return 2;
    }
    const fs::path decode(argv[1]), band(argv[2]), imageApi(argv[3]);
    for (const fs::path& dir : {decode, band, imageApi})
        fs::create_directories(dir);

    const nlm::io::Image rgb = nlm::addGaussianNoise(nlm::makeScene(24, 17, 3), 12, 1);
    const nlm::io::Image grey = nlm::addGaussianNoise(nlm::makeScene(19, 13, 1), 12, 2);
    nlm::io::Image rgba(rgb.width, rgb.height, 4), greyAlpha(grey.width, grey.height, 2);
    for (std::size_t i = 0; i < rgb.pixelCount(); ++i) {
        std::copy_n(&rgb.pixels[i * 3], 3, &rgba.pixels[i * 4]);
        rgba.pixels[i * 4 + 3] = static_cast<std::uint8_t>(i * 7);
    }
    for (std::size_t i = 0; i < grey.pixelCount(); ++i) {
        greyAlpha.pixels[i * 2] = grey.pixels[i];
        greyAlpha.pixels[i * 2 + 1] = static_cast<std::uint8_t>(255 - i);
    }
    nlm::io::Image tagged = rgb;
    tagged.exif = exifBlock();
    tagged.icc = iccProfile();

    // The command's writers.
    save(decode / "rgb.png", nlm::io::encodePng(rgb, "rgb.png"));
    save(decode / "grey.png", nlm::io::encodePng(grey, "grey.png"));
    save(decode / "rgba.png", nlm::io::encodePng(rgba, "rgba.png"));
    save(decode / "grey_alpha.png", nlm::io::encodePng(greyAlpha, "grey_alpha.png"));
    save(decode / "exif_icc.png", nlm::io::encodePng(tagged, "exif_icc.png"));
    save(decode / "rgb_q95.jpg", nlm_fuzz::jpegBytes(rgb, 95));
    save(decode / "rgb_q50.jpg", nlm_fuzz::jpegBytes(rgb, 50));
    save(decode / "grey.jpg", nlm_fuzz::jpegBytes(grey, 90));
    save(decode / "exif_icc.jpg", nlm_fuzz::jpegBytes(tagged, 90));
    save(decode / "one_pixel.png", nlm::io::encodePng(nlm::makeScene(1, 1, 3), "one_pixel.png"));
    // XMP and IPTC: PNG's text chunks (one hex-coded), JPEG's APP1 and APP13 (8BIM) segments.
    nlm::io::Image described = rgb;
    const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    described.xmp.assign(packet.begin(), packet.end());
    described.iptc = {0x1C, 2, 25, 0, 3, 'c', 'a', 't'};
    save(decode / "xmp_iptc.png", nlm::io::encodePng(described, "xmp_iptc.png"));
    save(decode / "xmp_iptc.jpg", nlm_fuzz::jpegBytes(described, 90));
    // A stream of two images, and an image with a trailer after its end.
    Bytes twoImages = nlm::io::encodePng(grey, "two.png");
    const Bytes second = nlm_fuzz::jpegBytes(grey, 90);
    twoImages.insert(twoImages.end(), second.begin(), second.end());
    save(decode / "png_then_jpeg.png", twoImages);
    Bytes trailer = nlm_fuzz::jpegBytes(grey, 90);
    trailer.insert(trailer.end(), {0, 0, 'M', 'P', '4'});
    save(decode / "trailer.jpg", trailer);

    // Kinds only libpng writes.
    const Bytes values = randomBytes(997, 3);
    const Bytes palette = randomBytes(3 * 16, 4);
    const Bytes alphas = {0, 64, 128, 255, 200};
    for (int depth : {1, 2, 4, 8})
        save(decode / ("grey_" + std::to_string(depth) + "bit.png"),
             rawPng(13, 9, PNG_COLOR_TYPE_GRAY, depth, values, false));
    save(decode / "palette_4bit.png",
         rawPng(13, 9, PNG_COLOR_TYPE_PALETTE, 4, values, false, palette));
    save(decode / "palette_trns.png",
         rawPng(13, 9, PNG_COLOR_TYPE_PALETTE, 8, Bytes{0, 1, 2, 3, 4, 5, 9, 15}, false, palette,
                alphas));
    save(decode / "rgb_interlaced.png", rawPng(21, 14, PNG_COLOR_TYPE_RGB, 8, values, true));
    save(decode / "grey_interlaced.png", rawPng(11, 10, PNG_COLOR_TYPE_GRAY, 2, values, true));
    save(decode / "rgba_interlaced.png", rawPng(9, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8, values, true));
    save(decode / "rgb_16bit.png", rawPng(5, 4, PNG_COLOR_TYPE_RGB, 16, values, false));
    save(decode / "grey_alpha_16bit.png",
         rawPng(5, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 16, values, false));
    // TIFF as the command writes it (deflate strips): 16-bit colour with alpha, 8-bit grey, float.
    nlm::io::writeImageFile((decode / "rgba_16bit.tif").string(),
                            nlm::io::withBitDepth(nlm::makeScene(9, 7, 4), 16), {});
    nlm::io::writeImageFile((decode / "grey_8bit.tif").string(), nlm::makeScene(11, 6, 1), {});
    nlm::io::writeImageFile((decode / "rgb_float.tif").string(),
                            nlm::io::withBitDepth(nlm::makeScene(8, 5, 3), 32), {});
    // With an Exif block: orientation and Make in the main directory, ISO and an exposure in
    // the Exif directory, one GPS entry.
    nlm::io::Image withExif = nlm::makeScene(9, 6, 3);
    nlm::io::ExifTags tags;
    tags.main.push_back({nlm::io::kOrientationTag, 3, 1, {6, 0}});
    tags.main.push_back({271, 2, 4, {'C', 'a', 'm', 0}});
    tags.exif.push_back({34855, 3, 1, {0x90, 0x01}});
    tags.exif.push_back({33434, 5, 1, {1, 0, 0, 0, 250, 0, 0, 0}});
    tags.gps.push_back({0, 1, 4, {2, 3, 0, 0}});
    withExif.exif = nlm::io::exifBlock(tags);
    nlm::io::writeImageFile((decode / "exif_orientation.tif").string(), withExif, {});
    // An editor's tags in the main directory (resolution, a rating, Windows keywords), an
    // interoperability directory after the Exif one, and IPTC records (a keyword).
    tags.main.push_back({282, 5, 1, {44, 1, 0, 0, 1, 0, 0, 0}});
    tags.main.push_back({18246, 3, 1, {4, 0}});
    tags.main.push_back({40094, 1, 6, {'s', 0, 'e', 0, 0, 0}});
    tags.interop.push_back({1, 2, 4, {'R', '0', '3', 0}});
    withExif.exif = nlm::io::exifBlock(tags);
    withExif.iptc = {0x1C, 2, 25, 0, 3, 's', 'e', 'a'};
    nlm::io::writeImageFile((decode / "exif_editor.tif").string(), withExif, {});

    // Kinds only libjpeg writes.
    clitest::JpegKind k;
    k.progressive = true;
    save(decode / "progressive.jpg", clitest::rawJpeg(rgb, k));
    save(decode / "progressive_grey.jpg", clitest::rawJpeg(grey, k));
    k.arithmetic = true;
    save(decode / "progressive_arithmetic.jpg", clitest::rawJpeg(rgb, k));
    k.progressive = false;
    save(decode / "arithmetic.jpg", clitest::rawJpeg(rgb, k));
    save(decode / "arithmetic_grey.jpg", clitest::rawJpeg(grey, k));
    k = clitest::JpegKind{};
    k.subsampled = true;
    k.restartRows = 1;
    save(decode / "subsampled_restarts.jpg", clitest::rawJpeg(rgb, k));

    // Truncated files and headers that claim more than their data.
    Bytes cut = nlm_fuzz::jpegBytes(rgb, 90);
    cut.resize(cut.size() / 2);
    save(decode / "truncated.jpg", cut);
    Bytes cutPng = nlm::io::encodePng(rgb, "cut.png");
    cutPng.resize(cutPng.size() / 2);
    save(decode / "truncated.png", cutPng);
    // An eXIf chunk whose length claims 637 MB, then the file ends (found by the fuzzer).
    Bytes longChunk = nlm::io::encodePng(rgb, "long_chunk.png");
    longChunk.resize(33); // signature and IHDR
    longChunk.insert(longChunk.end(),
                     {0x26, 0x00, 0x00, 0x1C, 'e', 'X', 'I', 'f', 'M', 'M', 0, 42});
    save(decode / "chunk_longer_than_file.png", longChunk);
    save(decode / "claim_arithmetic_16000.jpg", clitest::emptyScanJpeg(0xC9, 16000, 16000, 3));
    save(decode / "claim_progressive_arithmetic_8000.jpg",
         clitest::emptyScanJpeg(0xCA, 8000, 8000, 3));
    save(decode / "claim_progressive_8000.jpg", clitest::emptyScanJpeg(0xC2, 8000, 8000, 3));
    save(decode / "claim_baseline_600.jpg", clitest::emptyScanJpeg(0xC0, 600, 600, 3));

    // Band fuzzer inputs: random bytes; the first ones pick the channel count, windows and
    // sizes, the rest fill the bordered source and the worker calls.
    for (std::uint32_t seed = 0; seed < 16; ++seed)
        save(band / ("band_" + std::to_string(seed)), randomBytes(64 + 97 * seed, 100 + seed));
    // Image interface inputs: the same kind, read byte by byte for shape, options and pixels.
    for (std::uint32_t seed = 0; seed < 12; ++seed)
        save(imageApi / ("image_" + std::to_string(seed)),
             randomBytes(32 + 131 * seed, 300 + seed));
    // A 1x8 grey image whose 1-byte rows are -1 apart: a bottom-up buffer (found by the
    // fuzzer when the harness still sized such buffers as 1 byte).
    save(imageApi / "bottom_up_single_byte_rows", Bytes{0, 0x2F, 1, 0, 0, 0, 0, 0x40});
    // A 10x8 RGB image at sigma 10, windows 3/7, two threads, then the luma/chroma mode with
    // chroma sigma 20 after its pixels.
    Bytes lumaChroma = {9, 7, 3, 2, 2, 0, 0, 40, 3, 7, 2, 0};
    const Bytes pixels = randomBytes(10 * 8 * 3, 400);
    lumaChroma.insert(lumaChroma.end(), pixels.begin(), pixels.end());
    lumaChroma.insert(lumaChroma.end(), {3, 80});
    save(imageApi / "luma_chroma", lumaChroma);
    // The same shape and settings with 16-bit samples (channel byte 195: RGB, wide).
    Bytes lumaChroma16 = {9, 7, 195, 2, 2, 0, 0, 40, 3, 7, 2, 0};
    const Bytes pixels16 = randomBytes(10 * 8 * 3 * 2, 401);
    lumaChroma16.insert(lumaChroma16.end(), pixels16.begin(), pixels16.end());
    lumaChroma16.insert(lumaChroma16.end(), {3, 80});
    save(imageApi / "luma_chroma_16", lumaChroma16);
    return 0;
}
