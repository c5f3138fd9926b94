// jpeg_codec.cpp - libjpeg with error_exit and warnings turned into a longjmp. As in the PNG
// codec, the functions that call setjmp change only objects of their caller's frame, and the
// caller's guards release libjpeg's state on every path.
#include "jpeg_codec.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "file_error.h"

namespace nlm {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void onJpegMessage(j_common_ptr cinfo, int level) {
    if (level < 0) // a warning: data is missing or damaged
        onJpegError(cinfo);
}

ErrorManager* installErrors(j_common_ptr cinfo, ErrorManager& err) {
    cinfo->err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onJpegError;
    err.pub.emit_message = onJpegMessage;
    err.message[0] = '\0';
    return &err;
}

struct DecompressGuard {
    jpeg_decompress_struct cinfo;
    bool created = false;
    ReadLimits limits;
    ~DecompressGuard() {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

struct CompressGuard {
    jpeg_compress_struct cinfo;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<JOCTET> marker;
    bool created = false;
    ~CompressGuard() {
        if (created)
            jpeg_destroy_compress(&cinfo);
        std::free(buffer); // jpeg_mem_dest's buffer always belongs to the caller
    }
};

enum class ReadStatus { ok, libjpegError, cmyk, tooLarge, overPixelLimit, tooFewBytes };

constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr unsigned char kExifTag[6] = {'E', 'x', 'i', 'f', 0, 0};

void readMetadata(DecompressGuard& g, Image& image) {
    for (jpeg_saved_marker_ptr m = g.cinfo.marker_list; m; m = m->next)
        if (m->marker == kExifMarker && m->data_length > sizeof kExifTag &&
            std::equal(kExifTag, kExifTag + sizeof kExifTag, m->data)) {
            image.exif.assign(m->data + sizeof kExifTag, m->data + m->data_length);
            break;
        }
    JOCTET* icc = nullptr;
    unsigned int iccSize = 0;
    // A damaged profile costs the profile, not the picture: its warnings are not fatal.
    auto* const emit = g.cinfo.err->emit_message;
    g.cinfo.err->emit_message = [](j_common_ptr, int) {};
    const bool haveIcc = jpeg_read_icc_profile(&g.cinfo, &icc, &iccSize);
    g.cinfo.err->emit_message = emit;
    if (haveIcc) {
        image.icc.assign(icc, icc + iccSize);
        std::free(icc);
    }
}

// Blocks of 8x8 samples over all components, as the decoder lays them out.
std::uint64_t blockCount(const jpeg_decompress_struct& c) {
    int maxH = 1, maxV = 1;
    for (int i = 0; i < c.num_components; ++i) {
        maxH = std::max(maxH, c.comp_info[i].h_samp_factor);
        maxV = std::max(maxV, c.comp_info[i].v_samp_factor);
    }
    std::uint64_t blocks = 0;
    for (int i = 0; i < c.num_components; ++i) {
        const std::uint64_t w =
            (std::uint64_t{c.image_width} * c.comp_info[i].h_samp_factor + maxH - 1) / maxH;
        const std::uint64_t h =
            (std::uint64_t{c.image_height} * c.comp_info[i].v_samp_factor + maxV - 1) / maxV;
        blocks += ((w + 7) / 8) * ((h + 7) / 8);
    }
    return blocks;
}

// The most blocks `fileBytes` bytes can code. A Huffman-coded block costs at least one bit
// (its DC code; a progressive file's too, in its DC scan), so 8 blocks a byte. Arithmetic
// coding has no such floor: a decision can cost 1/32768 of a bit, and the encoder drops the
// trailing zero bytes of a scan because the decoder reads zeros past its end, so even an
// empty scan can be a whole flat image. Only the pixel limit bounds those files.
std::uint64_t blocksCodable(const jpeg_decompress_struct& c, std::uint64_t fileBytes) {
    if (c.arith_code)
        return std::numeric_limits<std::uint64_t>::max();
    return fileBytes * 8;
}

ReadStatus readJpeg(DecompressGuard& g, ErrorManager& err, const std::vector<std::uint8_t>& bytes,
                    Image& image) {
    if (setjmp(err.jump))
        return ReadStatus::libjpegError;
    jpeg_create_decompress(&g.cinfo);
    g.created = true;
    jpeg_mem_src(&g.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&g.cinfo, kExifMarker, 0xFFFF);
    jpeg_save_markers(&g.cinfo, kIccMarker, 0xFFFF);
    jpeg_read_header(&g.cinfo, TRUE);
    readMetadata(g, image);
    if (g.cinfo.jpeg_color_space == JCS_CMYK || g.cinfo.jpeg_color_space == JCS_YCCK)
        return ReadStatus::cmyk;
    const std::uint64_t blocks = blockCount(g.cinfo);
    if (blocks > blocksCodable(g.cinfo, bytes.size()))
        return ReadStatus::tooFewBytes;
    if (static_cast<std::uint64_t>(g.cinfo.image_width) * g.cinfo.image_height > g.limits.maxPixels)
        return ReadStatus::overPixelLimit;
    // libjpeg's own memory: the coefficient buffers of a multi-scan file (64 coefficients of
    // 2 bytes a block) and its working buffers; anything beyond fails instead of growing.
    g.cinfo.mem->max_memory_to_use = static_cast<long>(
        std::min<std::uint64_t>(blocks * 128 + (std::uint64_t{64} << 20), LONG_MAX));
    const bool grey = g.cinfo.jpeg_color_space == JCS_GRAYSCALE;
    g.cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&g.cinfo);
    image.width = static_cast<int>(g.cinfo.output_width);
    image.height = static_cast<int>(g.cinfo.output_height);
    image.channels = g.cinfo.output_components;
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
    // The buffer grows with the rows decoded, so a file that ends early (a warning, hence an
    // error) costs no more than the rows before its end.
    std::size_t rowsHeld = 0;
    while (g.cinfo.output_scanline < g.cinfo.output_height) {
        if (g.cinfo.output_scanline == rowsHeld) {
            rowsHeld = std::min<std::size_t>(g.cinfo.output_height,
                                             std::max<std::size_t>(64, rowsHeld * 2));
            try {
                image.pixels.resize(rowsHeld * rowBytes);
            } catch (const std::bad_alloc&) {
                return ReadStatus::tooLarge;
            }
        }
        JSAMPROW row = image.pixels.data() + g.cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&g.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&g.cinfo);
    return ReadStatus::ok;
}

bool writeJpeg(CompressGuard& g, ErrorManager& err, const Image& image, int quality) {
    if (setjmp(err.jump))
        return false;
    jpeg_create_compress(&g.cinfo);
    g.created = true;
    jpeg_mem_dest(&g.cinfo, &g.buffer, &g.size);
    g.cinfo.image_width = static_cast<JDIMENSION>(image.width);
    g.cinfo.image_height = static_cast<JDIMENSION>(image.height);
    g.cinfo.input_components = image.channels;
    g.cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&g.cinfo);
    jpeg_set_quality(&g.cinfo, quality, TRUE);
    if (image.channels == 3 && quality >= 90) {
        // Full-resolution chroma: at high quality the 2x2 subsampled default would blur
        // colour edges the filter has just kept.
        for (int c = 0; c < 3; ++c)
            g.cinfo.comp_info[c].h_samp_factor = g.cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&g.cinfo, TRUE);
    // An APP1 segment holds at most 65533 bytes; a larger Exif block cannot be stored.
    if (!image.exif.empty() && image.exif.size() + sizeof kExifTag <= 65533) {
        std::vector<JOCTET>& block = g.marker;
        block.assign(kExifTag, kExifTag + sizeof kExifTag);
        block.insert(block.end(), image.exif.begin(), image.exif.end());
        jpeg_write_marker(&g.cinfo, kExifMarker, block.data(),
                          static_cast<unsigned int>(block.size()));
    }
    if (!image.icc.empty())
        jpeg_write_icc_profile(&g.cinfo, image.icc.data(), static_cast<unsigned int>(image.icc.size()));
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
    while (g.cinfo.next_scanline < g.cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + g.cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&g.cinfo, &row, 1);
    }
    jpeg_finish_compress(&g.cinfo);
    return true;
}

} // namespace

bool looksLikeJpeg(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

Image decodeJpeg(const std::vector<std::uint8_t>& bytes, const std::string& name,
                 const ReadLimits& limits) {
    DecompressGuard g;
    g.limits = limits;
    ErrorManager err;
    installErrors(reinterpret_cast<j_common_ptr>(&g.cinfo), err);
    Image image;
    switch (readJpeg(g, err, bytes, image)) {
    case ReadStatus::ok:
        return image;
    case ReadStatus::cmyk:
        throw FileError(name, "CMYK JPEG is not supported (convert to RGB first)");
    case ReadStatus::tooLarge:
        throw FileError(name, "image too large to denoise in memory");
    case ReadStatus::overPixelLimit:
        throw FileError(name, pixelLimitReason(g.cinfo.image_width, g.cinfo.image_height, limits));
    case ReadStatus::tooFewBytes:
        throw FileError(name, "corrupt or truncated JPEG (its " + std::to_string(bytes.size()) +
                                  " bytes cannot hold the " + std::to_string(g.cinfo.image_width) +
                                  "x" + std::to_string(g.cinfo.image_height) +
                                  " image its header claims)");
    case ReadStatus::libjpegError:
        break;
    }
    if (err.pub.msg_code == JERR_BAD_PRECISION)
        throw FileError(name, std::to_string(g.cinfo.data_precision) +
                                  "-bit JPEG is not supported (the filter works on 8-bit "
                                  "samples; convert to 8 bits first)");
    throw FileError(name, std::string("corrupt or truncated JPEG (") + err.message + ")");
}

std::vector<std::uint8_t> encodeJpeg(const Image& image, int quality, const std::string& name) {
    CompressGuard g;
    ErrorManager err;
    installErrors(reinterpret_cast<j_common_ptr>(&g.cinfo), err);
    if (!writeJpeg(g, err, image, quality))
        throw FileError(name, std::string("cannot encode JPEG (") + err.message + ")");
    return std::vector<std::uint8_t>(g.buffer, g.buffer + g.size);
}

} // namespace nlm
