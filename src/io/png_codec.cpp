// png_codec.cpp - libpng with a longjmp error handler. The functions that call setjmp keep
// every object they change in their caller's frame, so a longjmp out of libpng skips no
// destructor and leaves no value indeterminate; the caller's guards free libpng's structs.
#include "png_codec.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "error.h"
#include "iptc_blocks.h"
#include "png_header.h"

namespace nlm::io {
namespace {

constexpr png_alloc_size_t kMaxChunkBytes = 16u << 20;

struct PngIo : PngErrorText {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::vector<std::uint8_t>* out = nullptr;
};

void readFromMemory(png_structp png, png_bytep dst, std::size_t n) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (n > io->size - io->pos)
        png_error(png, "the file ends too early");
    std::memcpy(dst, io->data + io->pos, n);
    io->pos += n;
}

void writeToMemory(png_structp png, png_bytep src, std::size_t n) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    try {
        io->out->insert(io->out->end(), src, src + n);
        return;
    } catch (const std::bad_alloc&) {
    }
    png_error(png, "out of memory"); // outside the handler: a longjmp must not leave a catch
}

struct ReadGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const PngIo* io = nullptr;
    ReadLimits limits;
    png_uint_32 width = 0, height = 0; // from the header, for the refusal
    ~ReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Walks the chunks. Every chunk's stated length must fit in the bytes after it: libpng
// allocates an ancillary chunk's stated length before reading it, and only warns when the
// length is beyond its limits (a 213-byte file with an eXIf chunk claiming 637 MB got 637 MB).
// Returns false for such a chunk; else *end is the offset just past IEND (the file's size
// when it has none, or its last CRC is cut: libpng reports those).
bool chunksFitTheFile(const std::vector<std::uint8_t>& bytes, std::size_t* end) {
    std::size_t at = 8; // the signature
    *end = bytes.size();
    while (bytes.size() - at >= 8) {
        const std::uint32_t length = (std::uint32_t{bytes[at]} << 24) | (bytes[at + 1] << 16) |
                                     (bytes[at + 2] << 8) | bytes[at + 3];
        if (length > bytes.size() - at - 8)
            return false;
        const bool last = std::memcmp(&bytes[at + 4], "IEND", 4) == 0;
        at += 12 + static_cast<std::size_t>(length); // length, type, data, CRC
        if (at > bytes.size())
            return true;
        if (last) {
            *end = at;
            return true;
        }
    }
    return true;
}

enum class ReadStatus { ok, libpngError, tooLarge, overPixelLimit };

bool isLittleEndian() {
    const std::uint16_t one = 1;
    std::uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

void readMetadata(ReadGuard& g, Image& image) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(g.png, g.info, &name, &compression, &profile, &profileSize) && profile)
        image.icc.assign(profile, profile + profileSize);
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(g.png, g.info, &exifSize, &exif) && exif)
        image.exif.assign(exif, exif + exifSize);
    png_textp text = nullptr;
    const int count = png_get_text(g.png, g.info, &text, nullptr);
    for (int i = 0; i < count; ++i) {
        const png_text& t = text[i];
        const std::size_t length = t.compression > 0 ? t.itxt_length : t.text_length;
        if (!t.text)
            continue;
        if (std::strcmp(t.key, kXmpKeyword) == 0)
            image.xmp.assign(t.text, t.text + length);
        else if (image.iptc.empty() && (std::strcmp(t.key, kIptcKeyword) == 0 ||
                                        std::strcmp(t.key, kPhotoshopKeyword) == 0))
            image.iptc = iptcFromRawProfile(std::string(t.text, length));
    }
}

// Reads the header, sizes `image` and `rows`, then decodes into them.
ReadStatus readPng(ReadGuard& g, Image& image, std::vector<png_bytep>& rows,
                   const DecodeObserver& observer) {
    if (setjmp(png_jmpbuf(g.png)))
        return ReadStatus::libpngError;
    png_read_info(g.png, g.info);
    const png_uint_32 width = png_get_image_width(g.png, g.info);
    const png_uint_32 height = png_get_image_height(g.png, g.info);
    const int depth = png_get_bit_depth(g.png, g.info);
    const int type = png_get_color_type(g.png, g.info);
    // 16-bit samples stay 16-bit, in the machine's byte order.
    const int bitDepth = depth == 16 ? 16 : 8;
    if (depth == 16 && isLittleEndian())
        png_set_swap(g.png);
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(g.png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(g.png);
    if (png_get_valid(g.png, g.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(g.png);
    const int passes = png_set_interlace_handling(g.png);
    png_read_update_info(g.png, g.info);
    const int channels = png_get_channels(g.png, g.info);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * (bitDepth / 8);
    if (png_get_rowbytes(g.png, g.info) != rowBytes)
        png_error(g.png, "unexpected row layout");
    // The filter takes int sizes; a header beyond that is not an image we can hold.
    if (width > 1u << 20 || height > 1u << 20)
        return ReadStatus::tooLarge;
    // Deflate never packs more than 1032 bytes into one, so a header that claims more
    // pixels than the file could hold is a damaged file: refuse it before allocating.
    const double rawBytes = (static_cast<double>(rowBytes) + 1.0) * height;
    if (rawBytes > 1100.0 * static_cast<double>(g.io->size))
        png_error(g.png, "the file is far too small for the image size in its header");
    g.width = width;
    g.height = height;
    if (static_cast<std::uint64_t>(width) * height > g.limits.maxPixels)
        return ReadStatus::overPixelLimit;
    try {
        image = Image(static_cast<int>(width), static_cast<int>(height), channels, bitDepth);
        rows.resize(height);
    } catch (const std::bad_alloc&) {
        return ReadStatus::tooLarge;
    }
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * rowBytes;
    if (observer.sized)
        observer.sized();
    if (passes > 1) {
        png_read_image(g.png, rows.data());
    } else {
        // Row by row, so that a filter waiting for the rows can start on the first ones.
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(g.png, rows[y], nullptr);
            if (observer.rows && (y % 16 == 15 || y + 1 == height))
                observer.rows(static_cast<int>(y + 1));
        }
    }
    png_read_end(g.png, g.info);
    readMetadata(g, image);
    return ReadStatus::ok;
}

bool writePng(PngWriteStructs& g, const Image& image, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(g.png)))
        return false;
    const ImageHeader header = headerOf(image);
    setPngHeader(g.png, g.info, header);
    // zlib level 4 instead of the default 6: a denoised photograph's file is hardly larger
    // for much less work (at level 6 writing would outlast denoising on all cores).
    png_set_compression_level(g.png, 4);
    png_write_info(g.png, g.info);
    // After the header: libpng takes the swap only once it knows the depth is 16.
    if (image.bitDepth == 16 && isLittleEndian())
        png_set_swap(g.png);
    png_write_image(g.png, rows.data());
    png_write_end(g.png, nullptr);
    return true;
}

} // namespace

bool looksLikePng(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

Image decodePng(const std::vector<std::uint8_t>& bytes, const std::string& name,
                const ReadLimits& limits) {
    Image image;
    decodePngInto(bytes, name, limits, image, DecodeObserver{});
    return image;
}

void decodePngInto(const std::vector<std::uint8_t>& bytes, const std::string& name,
                   const ReadLimits& limits, Image& image, const DecodeObserver& observer) {
    std::size_t end = 0;
    if (!chunksFitTheFile(bytes, &end))
        throw Error(ErrorCode::corrupt, name,
                    "corrupt or truncated PNG (a chunk is longer than the file)");
    PngIo io;
    io.data = bytes.data();
    io.size = bytes.size();
    ReadGuard g;
    g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, static_cast<PngErrorText*>(&io),
                                   keepPngError, ignorePngWarning);
    if (g.png)
        g.info = png_create_info_struct(g.png);
    if (!g.png || !g.info)
        throw Error(ErrorCode::outOfMemory, name, "out of memory while reading the PNG header");
    png_set_read_fn(g.png, &io, readFromMemory);
    // What libpng may allocate for one ancillary chunk, also once inflated (an ICC profile,
    // compressed text); the largest profiles in use are a few megabytes.
    png_set_chunk_malloc_max(g.png, kMaxChunkBytes);
    g.io = &io;
    g.limits = limits;

    std::vector<png_bytep> rows;
    switch (readPng(g, image, rows, observer)) {
    case ReadStatus::ok:
        image.bytesAfterImage = bytes.size() - end;
        if (observer.rows) // an interlaced file's rows, all at once
            observer.rows(image.height);
        return;
    case ReadStatus::tooLarge:
        throw Error(ErrorCode::outOfMemory, name, "image too large to denoise in memory");
    case ReadStatus::overPixelLimit:
        refusePixels(name, g.width, g.height, limits);
    case ReadStatus::libpngError:
        break;
    }
    throw Error(ErrorCode::corrupt, name,
                std::string("corrupt or truncated PNG (") + io.message + ")");
}

std::vector<std::uint8_t> encodePng(const Image& image, const std::string& name) {
    std::vector<std::uint8_t> out;
    PngIo io;
    io.out = &out;
    PngWriteStructs g(&io, &io, writeToMemory, name);
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    const std::size_t rowBytes = image.rowBytes();
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<png_bytep>(image.pixels.data() + y * rowBytes);
    if (!writePng(g, image, rows))
        throw Error(ErrorCode::cannotEncode, name,
                    std::string("cannot encode PNG (") + io.message + ")");
    return out;
}

} // namespace nlm::io
