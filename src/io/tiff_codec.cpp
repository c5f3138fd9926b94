// tiff_codec.cpp - TIFF read from memory and written to a FILE through libtiff's client I/O.
#include "tiff_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "error.h"
#include "exif_block.h"
#include "iptc_blocks.h"

namespace nlm::io {
namespace {

// What libtiff may allocate at once while decoding (strip and tile buffers, tag arrays): the
// largest strip of an image within the pixel limits is one row of 8 bytes a pixel times the
// rows per strip, which a damaged file can make huge; 256 MiB is more than any sound file needs.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t{256} << 20;
// The largest side, as for PNG: the filter takes int sizes.
constexpr std::uint32_t kMaxSide = 1u << 20;

// libtiff's messages for one handle; the first error is the one reported.
struct Messages {
    std::string error;
};

int keepError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    if (m->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, fmt, ap);
        m->error = std::string(module ? module : "libtiff") + ": " + text;
    }
    return 1;
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// ---- reading from memory ----

struct Memory {
    const std::uint8_t* data;
    toff_t size;
    toff_t at = 0;
};

tmsize_t readMemory(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<Memory*>(h);
    const toff_t left = m->at < m->size ? m->size - m->at : 0;
    const toff_t take = std::min<toff_t>(left, static_cast<toff_t>(n));
    std::memcpy(buf, m->data + m->at, static_cast<std::size_t>(take));
    m->at += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t refuseWrite(thandle_t, void*, tmsize_t) {
    return -1;
}
toff_t seekMemory(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Memory*>(h);
    const toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->size : 0;
    m->at = base + off;
    return m->at;
}
int closeNothing(thandle_t) {
    return 0;
}
toff_t memorySize(thandle_t h) {
    return static_cast<Memory*>(h)->size;
}
int noMap(thandle_t, void**, toff_t*) {
    return 0;
}
void noUnmap(thandle_t, void*, toff_t) {}

struct Handle {
    TIFF* tif = nullptr;
    ~Handle() {
        if (tif)
            TIFFClose(tif);
    }
};

template <class T> T field(TIFF* tif, ttag_t tag, T fallback) {
    T v = fallback;
    return TIFFGetFieldDefaulted(tif, tag, &v) ? v : fallback;
}

[[noreturn]] void corrupt(const std::string& name, const Messages& m) {
    throw Error(ErrorCode::corrupt, name,
                "corrupt or truncated TIFF" + (m.error.empty() ? "" : " (" + m.error + ")"));
}

// SampleFormat's values as a message names them.
const char* sampleFormatName(std::uint16_t format) {
    switch (format) {
    case SAMPLEFORMAT_UINT:
        return "unsigned integer";
    case SAMPLEFORMAT_INT:
        return "signed integer";
    case SAMPLEFORMAT_COMPLEXINT:
        return "complex integer";
    case SAMPLEFORMAT_COMPLEXIEEEFP:
        return "complex floating-point";
    default:
        return "untyped";
    }
}

[[noreturn]] void unsupported(const std::string& name, const std::string& what) {
    throw Error(ErrorCode::unsupported, name, "TIFF " + what + " is not supported");
}

constexpr std::uint16_t kPixelXDimensionTag = 40962;
constexpr std::uint16_t kPixelYDimensionTag = 40963;

// How the file lays out its directories (the bytes are a TIFF's: looksLikeTiff).
IfdLayout layoutOf(const std::vector<std::uint8_t>& bytes) {
    const bool bigEndian = bytes[0] == 'M';
    return IfdLayout{bigEndian, bytes[bigEndian ? 3 : 2] == 43};
}

// The offset of the file's first directory: 32 bits at byte 4 of a classic TIFF, 64 at byte 8
// of a BigTIFF; nullopt for a header too short to hold it.
std::optional<std::uint64_t> firstDirectory(const std::vector<std::uint8_t>& bytes) {
    const IfdLayout layout = layoutOf(bytes);
    const std::size_t at = layout.bigTiff ? 8 : 4, n = layout.bigTiff ? 8 : 4;
    if (bytes.size() < at + n)
        return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= std::uint64_t{bytes[at + i]} << (8 * (layout.bigEndian ? n - 1 - i : i));
    return v;
}

// The Exif block of a TIFF file: the kept tags of its main directory (isKeptMainTag), and the
// Exif (with its interoperability directory) and GPS directories it points to, all read from
// the file's bytes as they are (no rational turned into a float and back), in either layout.
// A damaged directory drops the block, with the reason kept for a warning.
void readExif(TIFF* tif, const std::vector<std::uint8_t>& bytes, Image& image) {
    ExifTags tags;
    const IfdLayout layout = layoutOf(bytes);
    std::string why;
    auto dropped = [&](const char* directory) {
        image.exifDropped =
            std::string(directory) + " directory damaged (" + why + "): Exif not kept";
    };
    if (const std::optional<std::uint64_t> first = firstDirectory(bytes)) {
        auto main = readIfd(bytes.data(), bytes.size(), layout, *first, why, isKeptMainTag);
        if (!main)
            return dropped("main");
        tags.main = std::move(*main);
    }
    for (ttag_t pointer : {ttag_t{TIFFTAG_EXIFIFD}, ttag_t{TIFFTAG_GPSIFD}}) {
        std::uint64_t offset = 0;
        if (!TIFFGetField(tif, pointer, &offset))
            continue;
        const bool exif = pointer == TIFFTAG_EXIFIFD;
        auto entries = readIfd(bytes.data(), bytes.size(), layout, offset, why);
        if (!entries)
            return dropped(exif ? "Exif" : "GPS");
        (exif ? tags.exif : tags.gps) = std::move(*entries);
        if (!exif)
            continue;
        const std::optional<std::uint64_t> interopAt =
            directoryPointer(bytes.data(), bytes.size(), layout, offset, kInteropIfdTag);
        if (!interopAt)
            continue;
        auto interop = readIfd(bytes.data(), bytes.size(), layout, *interopAt, why);
        if (!interop)
            return dropped("interoperability");
        tags.interop = std::move(*interop);
    }
    image.exif = exifBlock(tags);
}

bool isIptcTag(std::uint16_t tag) {
    return tag == TIFFTAG_RICHTIFFIPTC || tag == TIFFTAG_PHOTOSHOP;
}

// The IPTC records of a TIFF: its IPTC tag (bytes, or whole LONGs padded with zeros as
// some writers label it), else the IPTC resource of its Photoshop tag, read from the file's
// bytes in their order. A damaged entry is left out.
void readIptc(const std::vector<std::uint8_t>& bytes, Image& image) {
    const std::optional<std::uint64_t> first = firstDirectory(bytes);
    std::string why;
    const IfdLayout layout = layoutOf(bytes);
    const bool big = layout.bigEndian;
    const auto entries =
        first ? readIfd(bytes.data(), bytes.size(), layout, *first, why, isIptcTag) : std::nullopt;
    if (!entries)
        return;
    for (const std::uint16_t tag : {TIFFTAG_RICHTIFFIPTC, TIFFTAG_PHOTOSHOP})
        for (ExifEntry e : *entries) {
            if (e.tag != tag)
                continue;
            // readIfd turned LONGs and SHORTs little-endian: back to the file's byte order.
            const std::size_t unit = e.type == 4 ? 4 : e.type == 3 ? 2 : 1;
            if (big && unit > 1)
                for (std::size_t k = 0; k + unit <= e.value.size(); k += unit)
                    std::reverse(e.value.begin() + static_cast<std::ptrdiff_t>(k),
                                 e.value.begin() + static_cast<std::ptrdiff_t>(k + unit));
            if (tag == TIFFTAG_RICHTIFFIPTC)
                e.value.resize(iptcRecordsLength(e.value));
            image.iptc = tag == TIFFTAG_RICHTIFFIPTC
                             ? std::move(e.value)
                             : iptcFromPhotoshop(e.value.data(), e.value.size());
            if (!image.iptc.empty())
                return;
        }
}

// The ICC profile and XMP packet, if present.
void readMetadata(TIFF* tif, Image& image) {
    std::uint32_t n = 0;
    void* p = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &n, &p) && p && n)
        image.icc.assign(static_cast<const std::uint8_t*>(p),
                         static_cast<const std::uint8_t*>(p) + n);
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &n, &p) && p && n)
        image.xmp.assign(static_cast<const std::uint8_t*>(p),
                         static_cast<const std::uint8_t*>(p) + n);
}

// White-is-zero grey (8, 16 or 32-bit float samples, alpha after it) made black-is-zero.
void invertGrey(Image& image) {
    const std::size_t pixels = image.pixelCount();
    const auto step = static_cast<std::size_t>(image.channels);
    std::uint8_t* p = image.pixels.data();
    for (std::size_t i = 0; i < pixels * step; i += step) {
        if (image.bitDepth == 8) {
            p[i] = static_cast<std::uint8_t>(255 - p[i]);
        } else if (image.bitDepth == 16) {
            std::uint16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            v = static_cast<std::uint16_t>(65535 - v);
            std::memcpy(p + 2 * i, &v, 2);
        } else {
            float v;
            std::memcpy(&v, p + 4 * i, 4);
            v = 1.0f - v;
            std::memcpy(p + 4 * i, &v, 4);
        }
    }
}

// Bytes of `pixels` pixels of `bitsPerPixel` bits, packed as TIFF packs a row.
std::size_t packedBytes(std::uint64_t pixels, int bitsPerPixel) {
    return static_cast<std::size_t>((pixels * static_cast<std::uint64_t>(bitsPerPixel) + 7) / 8);
}

// The rows of a tiled image into `out` (rows rowBytes apart): each tile decoded once, its rows
// copied into place.
bool readTiles(TIFF* tif, std::uint8_t* out, std::size_t rowBytes, std::uint32_t width,
               std::uint32_t height, int bitsPerPixel) {
    std::uint32_t tw = 0, th = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) ||
        tw == 0 || th == 0)
        return false;
    // Tiles start on whole bytes (their width is a multiple of 16 pixels).
    if (static_cast<std::uint64_t>(tw) * bitsPerPixel % 8 != 0)
        return false;
    const std::size_t tileRow = packedBytes(tw, bitsPerPixel);
    const tmsize_t tileBytes = TIFFTileSize(tif);
    if (tileBytes <= 0 || static_cast<std::uint64_t>(TIFFTileRowSize(tif)) != tileRow ||
        static_cast<std::uint64_t>(tileBytes) != static_cast<std::uint64_t>(tileRow) * th)
        return false;
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
    for (std::uint32_t y0 = 0; y0 < height; y0 += th)
        for (std::uint32_t x0 = 0; x0 < width; x0 += tw) {
            if (TIFFReadTile(tif, tile.data(), x0, y0, 0, 0) < 0)
                return false;
            const std::uint32_t rows = std::min(th, height - y0);
            const std::size_t from = packedBytes(x0, bitsPerPixel);
            const std::size_t bytes = packedBytes(std::min(tw, width - x0), bitsPerPixel);
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memcpy(out + (y0 + r) * rowBytes + from,
                            tile.data() + static_cast<std::size_t>(r) * tileRow, bytes);
        }
    return true;
}

bool readStrips(TIFF* tif, std::uint8_t* out, std::size_t rowBytes, std::uint32_t height) {
    if (static_cast<std::size_t>(TIFFScanlineSize(tif)) != rowBytes)
        return false;
    for (std::uint32_t y = 0; y < height; ++y)
        if (TIFFReadScanline(tif, out + y * rowBytes, y, 0) < 0)
            return false;
    return true;
}

bool readPixels(TIFF* tif, std::uint8_t* out, std::size_t rowBytes, std::uint32_t width,
                std::uint32_t height, int bitsPerPixel) {
    return TIFFIsTiled(tif) ? readTiles(tif, out, rowBytes, width, height, bitsPerPixel)
                            : readStrips(tif, out, rowBytes, height);
}

// Sample x of a row of `bits`-bit samples, packed from each byte's high bit down (libtiff
// gives them so whatever the file's fill order).
unsigned packedSample(const std::uint8_t* row, std::size_t x, int bits) {
    const std::size_t bit = x * static_cast<std::size_t>(bits);
    return (row[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1);
}

// A palette's colours as 8-bit levels: its 16-bit entries' high bytes, or the entries as they
// are when none exceeds 255 (old writers stored 8-bit values), as libtiff's own RGBA reader
// takes them. grey: every colour's three levels are equal.
struct Palette {
    std::vector<std::uint8_t> rgb;
    bool grey = true;
};

std::optional<Palette> paletteOf(TIFF* tif, int bits) {
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
        return std::nullopt;
    const std::size_t n = std::size_t{1} << bits;
    bool wide = false;
    for (std::size_t i = 0; i < n; ++i)
        wide = wide || r[i] > 255 || g[i] > 255 || b[i] > 255;
    Palette p;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t c[3] = {r[i], g[i], b[i]};
        for (std::uint16_t v : c)
            p.rgb.push_back(static_cast<std::uint8_t>(wide ? v >> 8 : v));
        p.grey = p.grey && p.rgb[3 * i] == p.rgb[3 * i + 1] && p.rgb[3 * i] == p.rgb[3 * i + 2];
    }
    return p;
}

} // namespace

bool looksLikeTiff(const std::vector<std::uint8_t>& bytes) {
    // 42: a classic TIFF; 43: a BigTIFF.
    return bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' &&
                                  (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0) ||
                                 (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 &&
                                  (bytes[3] == 42 || bytes[3] == 43)));
}

Image decodeTiff(const std::vector<std::uint8_t>& bytes, const std::string& name,
                 const ReadLimits& limits) {
    Memory memory{bytes.data(), static_cast<toff_t>(bytes.size())};
    Messages messages;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        throw Error(ErrorCode::outOfMemory, name, "out of memory while reading the TIFF header");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
    Handle h;
    // "m": no memory mapping.
    h.tif = TIFFClientOpenExt(name.c_str(), "rm", &memory, readMemory, refuseWrite, seekMemory,
                              closeNothing, memorySize, noMap, noUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!h.tif)
        corrupt(name, messages);
    TIFF* tif = h.tif;

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0)
        corrupt(name, messages);
    const auto bits = field<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
    const auto samples = field<std::uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    const auto format = field<std::uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    const auto photometric = field<std::uint16_t>(tif, TIFFTAG_PHOTOMETRIC, 0xffff);
    const auto planar = field<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const bool floats = format == SAMPLEFORMAT_IEEEFP;
    // Palette and white-is-zero images are read as libvips and ImageMagick read them: the
    // palette's colours (grey when every colour is), the grey levels inverted. They and grey
    // images may pack 1, 2 or 4-bit samples, read as 8-bit levels.
    const bool palette = photometric == PHOTOMETRIC_PALETTE;
    const bool whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || whiteIsZero;
    const bool packed =
        format == SAMPLEFORMAT_UINT && (bits == 1 || bits == 2 || bits == 4) && (grey || palette);
    if (floats && bits != 32)
        unsupported(name,
                    "of " + std::to_string(bits) + "-bit floating-point samples (32 are read)");
    if (!floats && !packed && (format != SAMPLEFORMAT_UINT || (bits != 8 && bits != 16)))
        unsupported(name, "of " + std::to_string(bits) + "-bit " + sampleFormatName(format) +
                              " samples (unsigned 8 and 16-bit ones, 1, 2 and 4-bit grey or "
                              "palette ones, and 32-bit floating-point ones are read)");
    if (!grey && !palette && photometric != PHOTOMETRIC_RGB)
        unsupported(name, "photometric interpretation " + std::to_string(photometric) +
                              " (grey, white-is-zero grey, palette and RGB are read)");
    if (palette && (floats || bits > 8 || samples != 1))
        unsupported(name, palette && samples != 1
                              ? "palette image with " + std::to_string(samples) + " samples a pixel"
                              : "palette of " + std::to_string(bits) +
                                    "-bit indexes (up to 8 "
                                    "are read)");
    if (packed && samples != 1)
        unsupported(name, "with " + std::to_string(samples) + " samples a pixel of " +
                              std::to_string(bits) + " bits");
    const int colours = grey || palette ? 1 : 3;
    if (samples != colours && samples != colours + 1)
        unsupported(name, "with " + std::to_string(samples) + " samples a pixel");
    if (planar != PLANARCONFIG_CONTIG && samples > 1)
        unsupported(name, "with separate sample planes");
    if (width > kMaxSide || height > kMaxSide)
        throw Error(ErrorCode::outOfMemory, name, "image too large to denoise in memory");
    if (static_cast<std::uint64_t>(width) * height > limits.maxPixels)
        refusePixels(name, width, height, limits);
    // No scheme libtiff decodes packs more than about 1400 bytes into one (LZW's longest
    // runs), so a header that claims more pixels than the file could hold is damaged: refuse
    // it before allocating them.
    const double rawBytes = static_cast<double>(width) * height * samples * bits / 8.0;
    if (rawBytes > 1400.0 * static_cast<double>(bytes.size()) + 65536.0)
        throw Error(ErrorCode::corrupt, name,
                    "corrupt or truncated TIFF (the file is far too small for the image size in "
                    "its header)");

    std::optional<Palette> colours8;
    if (palette && !(colours8 = paletteOf(tif, bits)))
        corrupt(name, messages);
    const int channels = palette ? (colours8->grey ? 1 : 3) : samples;
    Image image;
    std::vector<std::uint8_t> raw; // the packed samples or palette indexes
    const std::size_t rawRow = packedBytes(width, bits);
    try {
        image = Image(static_cast<int>(width), static_cast<int>(height), channels,
                      packed || palette ? 8 : bits);
        if (packed || palette)
            raw.resize(rawRow * height);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::outOfMemory, name, "image too large to denoise in memory");
    }
    if (!(packed || palette ? readPixels(tif, raw.data(), rawRow, width, height, bits)
                            : readPixels(tif, image.pixels.data(), image.rowBytes(), width, height,
                                         samples * bits)))
        corrupt(name, messages);
    if (palette) {
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const unsigned i = packedSample(raw.data() + y * rawRow, x, bits);
                std::uint8_t* to = image.pixels.data() + y * image.rowBytes() + x * channels;
                std::memcpy(to, &colours8->rgb[3 * i], static_cast<std::size_t>(channels));
            }
    } else if (packed) {
        const unsigned top = (1u << bits) - 1;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const unsigned v = packedSample(raw.data() + y * rawRow, x, bits);
                image.pixels[y * image.rowBytes() + x] =
                    static_cast<std::uint8_t>((whiteIsZero ? top - v : v) * 255 / top);
            }
    } else if (whiteIsZero) {
        invertGrey(image);
    }
    readMetadata(tif, image);
    readExif(tif, bytes, image);
    readIptc(bytes, image);
    return image;
}

namespace {

// ---- writing to a FILE ----

struct FileIo {
    std::FILE* file;
    int error = 0; // errno of the first refused write
};

tmsize_t refuseRead(thandle_t, void*, tmsize_t) {
    return -1;
}
tmsize_t writeFile(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<FileIo*>(h);
    errno = 0;
    const std::size_t done = std::fwrite(buf, 1, static_cast<std::size_t>(n), f->file);
    if (done != static_cast<std::size_t>(n) && !f->error)
        f->error = errno ? errno : EIO;
    return static_cast<tmsize_t>(done);
}
toff_t seekFile(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<FileIo*>(h);
    if (std::fseek(f->file, static_cast<long>(off), whence) != 0)
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(std::ftell(f->file));
}
toff_t fileSize(thandle_t) {
    return 0;
}

// Element k of a little-endian LONG pair (a RATIONAL's) as libtiff takes these tags, a float;
// nullopt for a zero denominator or an element the entry lacks.
std::optional<float> rationalAt(const ExifEntry& e, std::size_t k) {
    if (e.type != 5 || e.value.size() < 8 * (k + 1))
        return std::nullopt;
    auto word = [&](std::size_t at) {
        return std::uint32_t{e.value[at]} | std::uint32_t{e.value[at + 1]} << 8 |
               std::uint32_t{e.value[at + 2]} << 16 | std::uint32_t{e.value[at + 3]} << 24;
    };
    const std::uint32_t num = word(8 * k), den = word(8 * k + 4);
    if (den == 0)
        return std::nullopt;
    return static_cast<float>(static_cast<double>(num) / den);
}

// Windows' rating, title, comment, author, keywords and subject, which libtiff does not know,
// described to it so that it writes them (fields it already knows are left as they are).
char kRating[] = "Rating", kRatingPercent[] = "RatingPercent", kXpTitle[] = "XPTitle",
     kXpComment[] = "XPComment", kXpAuthor[] = "XPAuthor", kXpKeywords[] = "XPKeywords",
     kXpSubject[] = "XPSubject";
const TIFFFieldInfo kWindowsFields[] = {
    {18246, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, kRating},
    {18249, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, kRatingPercent},
    {40091, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kXpTitle},
    {40092, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kXpComment},
    {40093, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kXpAuthor},
    {40094, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kXpKeywords},
    {40095, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kXpSubject},
};

// One kept main-directory entry of an Exif block set in a TIFF's main directory, when it has
// the type and count its tag has there (anything else is left out, as is an empty text).
bool setMainEntry(TIFF* tif, const ExifEntry& e) {
    const std::optional<std::uint32_t> v = unsignedValue(e);
    switch (e.tag) {
    case kOrientationTag:
        return !(e.type == 3 && v && *v >= 1 && *v <= 8) ||
               TIFFSetField(tif, e.tag, static_cast<std::uint16_t>(*v));
    case TIFFTAG_RESOLUTIONUNIT:
        return !(e.type == 3 && v && *v >= 1 && *v <= 3) ||
               TIFFSetField(tif, e.tag, static_cast<std::uint16_t>(*v));
    case 18246:
    case 18249:
        return !(e.type == 3 && e.count == 1 && v) ||
               TIFFSetField(tif, e.tag, static_cast<std::uint16_t>(*v));
    case TIFFTAG_XRESOLUTION:
    case TIFFTAG_YRESOLUTION: {
        const std::optional<float> r = rationalAt(e, 0);
        return !(r && e.count == 1) || TIFFSetField(tif, e.tag, static_cast<double>(*r));
    }
    case TIFFTAG_WHITEPOINT:
    case TIFFTAG_PRIMARYCHROMATICITIES: {
        const std::uint32_t n = e.tag == TIFFTAG_WHITEPOINT ? 2 : 6;
        float values[6];
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::optional<float> r = rationalAt(e, k);
            if (!r || e.count != n)
                return true;
            values[k] = *r;
        }
        return TIFFSetField(tif, e.tag, values);
    }
    default:
        if (e.tag >= 40091 && e.tag <= 40095) // Windows' UCS-2 text, as BYTEs
            return e.type != 1 ||
                   TIFFSetField(tif, e.tag, static_cast<std::uint32_t>(e.value.size()),
                                e.value.data());
        if (e.type != 2)
            return true;
        const std::string text(e.value.begin(), std::find(e.value.begin(), e.value.end(), 0));
        return text.empty() || TIFFSetField(tif, e.tag, text.c_str());
    }
}

class TiffRowWriter final : public RowWriter {
  public:
    TiffRowWriter(std::FILE* file, const ImageHeader& header, const std::string& name)
        : io_{file}, name_(name), height_(header.height) {
        if (header.width < 1 || header.height < 1 || header.channels < 1 || header.channels > 4 ||
            (header.bitDepth != 8 && header.bitDepth != 16 && header.bitDepth != 32))
            throw Error(ErrorCode::cannotEncode, name, "cannot encode TIFF (no pixels)");
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options)
            throw Error(ErrorCode::outOfMemory, name, "out of memory while encoding TIFF");
        TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &messages_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
        // "l": little-endian, the order the Exif directories are written in.
        tif_ = TIFFClientOpenExt(name.c_str(), "wml", &io_, refuseRead, writeFile, seekFile,
                                 closeNothing, fileSize, noMap, noUnmap, options);
        TIFFOpenOptionsFree(options);
        if (!tif_)
            fail();
        try {
            describe(header);
            row_.resize(rowBytes_);
        } catch (...) {
            TIFFCleanup(tif_); // the destructor does not run for a constructor that throws
            tif_ = nullptr;
            throw;
        }
    }

    ~TiffRowWriter() override {
        if (tif_)
            TIFFCleanup(tif_); // without flushing: a failed or abandoned write
    }

    void writeRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        for (int i = 0; i < count; ++i) {
            if (rowsIn_ == height_)
                throw Error(ErrorCode::cannotEncode, name_,
                            "cannot encode TIFF (more rows than the image has)");
            // libtiff's predictor works in place: a copy keeps the caller's row intact.
            std::memcpy(row_.data(), rows + static_cast<std::ptrdiff_t>(i) * stride, rowBytes_);
            if (TIFFWriteScanline(tif_, row_.data(), static_cast<std::uint32_t>(rowsIn_), 0) < 0)
                fail();
            ++rowsIn_;
        }
    }

    void finish() override {
        if (rowsIn_ != height_)
            throw Error(ErrorCode::cannotEncode, name_,
                        "cannot encode TIFF (fewer rows than the image has)");
        const bool ok = TIFFWriteDirectory(tif_) != 0;
        TIFF* tif = tif_;
        tif_ = nullptr;
        TIFFCleanup(tif);
        if (!ok || io_.error)
            fail();
    }

  private:
    // The main directory's fields: the image's layout, its profile, XMP and Exif.
    void describe(const ImageHeader& header) {
        const int channels = header.channels;
        rowBytes_ = static_cast<std::size_t>(header.width) * channels * (header.bitDepth / 8);
        bool ok =
            TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(header.width)) &&
            TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(header.height)) &&
            TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE,
                         static_cast<std::uint16_t>(header.bitDepth)) &&
            TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(channels)) &&
            TIFFSetField(tif_, TIFFTAG_SAMPLEFORMAT,
                         header.bitDepth == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) &&
            TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC,
                         channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
            TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
            TIFFSetField(tif_, TIFFTAG_PREDICTOR,
                         header.bitDepth == 32 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL) &&
            TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif_, 0));
        if (ok && (channels == 2 || channels == 4)) {
            const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            ok = TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (ok && !header.icc.empty())
            ok = TIFFSetField(tif_, TIFFTAG_ICCPROFILE,
                              static_cast<std::uint32_t>(header.icc.size()), header.icc.data());
        if (ok && !header.xmp.empty())
            ok = TIFFSetField(tif_, TIFFTAG_XMLPACKET,
                              static_cast<std::uint32_t>(header.xmp.size()), header.xmp.data());
        if (ok && !header.iptc.empty())
            ok = writeIptc(header.iptc);
        if (ok && !header.exif.empty())
            ok = writeExif(header);
        if (!ok)
            fail();
    }

    // The records in the IPTC tag, byte for byte: libtiff takes them as bytes (UNDEFINED), or,
    // in versions that describe the tag as LONGs, as whole LONGs padded with zeros, each
    // holding four bytes in the file's (little-endian) order.
    bool writeIptc(const std::vector<std::uint8_t>& iptc) {
        const TIFFField* field = TIFFFindField(tif_, TIFFTAG_RICHTIFFIPTC, TIFF_ANY);
        if (!field || TIFFFieldDataType(field) != TIFF_LONG)
            return TIFFSetField(tif_, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(iptc.size()),
                                iptc.data());
        std::vector<std::uint32_t> longs((iptc.size() + 3) / 4, 0);
        for (std::size_t i = 0; i < iptc.size(); ++i)
            longs[i / 4] |= std::uint32_t{iptc[i]} << (8 * (i % 4));
        return TIFFSetField(tif_, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(longs.size()),
                            longs.data());
    }

    // The Exif block's kept main-directory tags (isKeptMainTag) into the main directory, its
    // Exif (and interoperability) and GPS directories right after the header (libtiff puts the
    // strips and the main directory at the end of the file, after them), with the pixel size
    // the image has. A block that is not sound is left out (the command warns about it).
    bool writeExif(const ImageHeader& header) {
        std::string why;
        std::optional<ExifTags> tags = parseExifBlock(header.exif, why);
        if (!tags)
            return true;
        bool ok = TIFFMergeFieldInfo(tif_, kWindowsFields,
                                     sizeof kWindowsFields / sizeof kWindowsFields[0]) == 0;
        for (const ExifEntry& e : tags->main)
            ok = ok && (!isKeptMainTag(e.tag) || setMainEntry(tif_, e));
        for (ExifEntry& e : tags->exif)
            if (e.tag == kPixelXDimensionTag || e.tag == kPixelYDimensionTag) {
                const auto side = static_cast<std::uint32_t>(
                    e.tag == kPixelXDimensionTag ? header.width : header.height);
                e = ExifEntry{
                    e.tag,
                    4,
                    1,
                    {static_cast<std::uint8_t>(side), static_cast<std::uint8_t>(side >> 8),
                     static_cast<std::uint8_t>(side >> 16), static_cast<std::uint8_t>(side >> 24)}};
            }
        for (int gps = 0; gps < 2 && ok; ++gps) {
            const std::vector<ExifEntry>& entries = gps ? tags->gps : tags->exif;
            if (entries.empty() && (gps || tags->interop.empty()))
                continue;
            // Seeking writes out what the stream holds: a full disk may show here first.
            errno = 0;
            if (std::fseek(io_.file, 0, SEEK_END) != 0) {
                if (!io_.error)
                    io_.error = errno ? errno : EIO;
                return false;
            }
            const long at = std::ftell(io_.file);
            if (at < 8 || at % 2 != 0 || at > (1L << 30))
                return false;
            const std::vector<std::uint8_t> ifd =
                gps ? ifdBytes(entries, static_cast<std::uint32_t>(at))
                    : exifIfdBytes(*tags, static_cast<std::uint32_t>(at));
            if (writeFile(&io_, const_cast<std::uint8_t*>(ifd.data()),
                          static_cast<tmsize_t>(ifd.size())) != static_cast<tmsize_t>(ifd.size()))
                return false;
            ok = TIFFSetField(tif_, gps ? TIFFTAG_GPSIFD : TIFFTAG_EXIFIFD,
                              static_cast<std::uint64_t>(at));
        }
        return ok;
    }

    [[noreturn]] void fail() {
        if (io_.error)
            throwWriteError(name_, io_.error);
        throw Error(ErrorCode::cannotEncode, name_,
                    "cannot encode TIFF" +
                        (messages_.error.empty() ? "" : " (" + messages_.error + ")"));
    }

    FileIo io_;
    Messages messages_;
    std::string name_;
    int height_;
    TIFF* tif_ = nullptr;
    std::size_t rowBytes_ = 0;
    std::vector<std::uint8_t> row_;
    int rowsIn_ = 0;
};

} // namespace

std::unique_ptr<RowWriter> openTiffWriter(std::FILE* file, const ImageHeader& header,
                                          const std::string& name) {
    return std::make_unique<TiffRowWriter>(file, header, name);
}

} // namespace nlm::io
