// decode_fuzzer.cpp - file bytes (PNG, JPEG, TIFF) through the command's decoders, its estimate and
// filter steps and its encoders. Every failure must be a FileError (the command's one-line
// refusal); a decoded image must be what the header promised, survive a PNG round trip
// unchanged (16-bit PNG at 16 bits), and stay within the pixel limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_pipeline.h"
#include "error.h"
#include "exif_block.h"
#include "jpeg_codec.h"
#include "png_codec.h"
#include "read_limits.h"
#include "tiff_codec.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "decode_fuzzer: %s\n", what);
    std::abort();
}

// Large enough for every seed, small enough that -malloc_limit_mb catches a decoder that
// allocates beyond what the limit allows.
constexpr std::uint64_t kMaxPixels = 1u << 20;
// Filtering costs time per pixel; larger images are decoded and encoded only.
constexpr std::size_t kMaxFilteredPixels = 4096;

nlm::io::Image decode(const std::vector<std::uint8_t>& bytes, const nlm::io::ReadLimits& limits) {
    if (nlm::io::looksLikePng(bytes))
        return nlm::io::decodePng(bytes, "input", limits);
    if (nlm::io::looksLikeTiff(bytes))
        return nlm::io::decodeTiff(bytes, "input", limits);
    return nlm::io::decodeJpeg(bytes, "input", limits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    if (!nlm::io::looksLikePng(bytes) && !nlm::io::looksLikeJpeg(bytes) &&
        !nlm::io::looksLikeTiff(bytes))
        return 0;
    nlm::io::ReadLimits limits;
    limits.maxPixels = kMaxPixels;
    nlm::io::Image image;
    try {
        image = decode(bytes, limits);
    } catch (const nlm::io::Error&) {
        return 0;
    }
    if (image.width < 1 || image.height < 1 || image.channels < 1 || image.channels > 4 ||
        (image.bitDepth != 8 && image.bitDepth != 16 && image.bitDepth != 32) ||
        image.pixelCount() > kMaxPixels ||
        image.pixels.size() != image.rowBytes() * static_cast<std::size_t>(image.height))
        fault("decoded image does not match its size");

    // Any Exif block that parses rebuilds to one with the same entries, which a TIFF output
    // writes; the block a TIFF input gives is always one of those.
    std::string why;
    if (const auto tags = nlm::io::parseExifBlock(image.exif, why); tags && !tags->empty()) {
        const auto again = nlm::io::parseExifBlock(nlm::io::exifBlock(*tags), why);
        if (!again || again->main.size() != tags->main.size() ||
            again->exif.size() != tags->exif.size() ||
            again->interop.size() != tags->interop.size() || again->gps.size() != tags->gps.size())
            fault("a rebuilt Exif block lost entries");
    } else if (!tags && nlm::io::looksLikeTiff(bytes) && !image.exif.empty()) {
        fault("a TIFF's Exif block does not parse");
    }

    nlm::io::Image result =
        image.pixelCount() <= kMaxFilteredPixels ? nlm_fuzz::estimateAndDenoise(image) : image;
    if (result.bitDepth == 32) // PNG holds at most 16 bits
        result = nlm::io::withBitDepth(result, 16);
    result.exif = image.exif;
    result.icc = image.icc;
    try {
        const std::vector<std::uint8_t> png = nlm::io::encodePng(result, "output");
        const nlm::io::Image back = nlm::io::decodePng(png, "output", limits);
        if (back.pixels != result.pixels || back.channels != result.channels ||
            back.bitDepth != result.bitDepth)
            fault("PNG round trip changed the pixels");
        nlm::io::decodeJpeg(nlm_fuzz::jpegBytes(nlm::io::withBitDepth(result, 8), 90), "output",
                            limits);
    } catch (const nlm::io::Error&) {
        fault("an image the command decoded could not be written back");
    }
    return 0;
}
