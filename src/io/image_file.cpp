// image_file.cpp - whole-file reads, format sniffing and the format-by-extension writes.
#include "image_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "error.h"
#include "input_peek.h"
#include "jpeg_codec.h"
#include "png_codec.h"
#include "row_writer.h"

namespace nlm::io {
namespace {

struct FileCloser {
    std::FILE* file;
    bool own;
    ~FileCloser() {
        if (own)
            std::fclose(file);
    }
};

// Appends up to `limit` - bytes.size() bytes; false if the file holds more than `limit`.
bool readUpTo(std::FILE* f, std::vector<std::uint8_t>& bytes, std::uint64_t limit,
              const std::string& name) {
    std::uint8_t chunk[1 << 16];
    while (bytes.size() <= limit) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(sizeof chunk, limit + 1 - bytes.size()));
        errno = 0;
        const std::size_t n = std::fread(chunk, 1, want, f);
        try {
            bytes.insert(bytes.end(), chunk, chunk + n);
        } catch (const std::bad_alloc&) {
            throw Error(ErrorCode::outOfMemory, name, "file too large to read into memory");
        }
        if (n < want) {
            if (std::ferror(f))
                throw Error(ErrorCode::cannotRead, name,
                            std::string("cannot read: ") + std::strerror(errno));
            return true;
        }
    }
    return false;
}

// The file's bytes, read only once its first bytes are a PNG or JPEG signature, and never
// more than the limits allow (a device or endless pipe stops there).
std::vector<std::uint8_t> readImageFile(const std::string& path, const ReadLimits& limits) {
    const std::string name = displayName(path, false);
    std::FILE* f = stdin;
    if (path == "-" && ::isatty(STDIN_FILENO) == 1)
        throw Error(ErrorCode::cannotOpen, name,
                    "is a terminal; pipe or redirect an image into it");
    if (path != "-") {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            throw Error(ErrorCode::cannotOpen, path, "is a directory, not an image file");
        errno = 0;
        f = std::fopen(path.c_str(), "rb");
        if (!f)
            throw Error(ErrorCode::cannotOpen, path,
                        std::string("cannot open: ") + std::strerror(errno));
    }
    const FileCloser closer{f, f != stdin};
    // Standard input's first bytes may have been read already, to tell an image from a stream.
    std::vector<std::uint8_t> bytes =
        f == stdin ? takePeekedStandardInput() : std::vector<std::uint8_t>();
    readUpTo(f, bytes, 8, name);
    if (bytes.empty())
        throw Error(ErrorCode::notAnImage, name, "empty file, not a PNG, JPEG or TIFF image");
    if (!looksLikePng(bytes) && !looksLikeJpeg(bytes) && !looksLikeTiff(bytes))
        throw Error(ErrorCode::notAnImage, name, "not a PNG, JPEG or TIFF image");
    // The signature says how large a file of the limit's pixels can be.
    const bool tiff = looksLikeTiff(bytes);
    struct stat st;
    if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > limits.maxFileBytes(tiff))
        refuseFileSize(name, limits, tiff);
    if (!readUpTo(f, bytes, limits.maxFileBytes(tiff), name))
        refuseFileSize(name, limits, tiff);
    return bytes;
}

} // namespace

ImageFormat formatForName(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png")
        return ImageFormat::png;
    if (ext == ".jpg" || ext == ".jpeg")
        return ImageFormat::jpeg;
    if (ext == ".tif" || ext == ".tiff")
        return ImageFormat::tiff;
    return ImageFormat::unknown;
}

ImageFormat writableFormat(const std::string& path, const std::string& name) {
    const ImageFormat format = formatForName(path);
    if (format == ImageFormat::unknown)
        throw Error(ErrorCode::notAnImage, name, kUnknownImageType);
    return format;
}

std::string displayName(const std::string& path, bool output) {
    if (path != "-")
        return path;
    return output ? "standard output" : "standard input";
}

Image readImage(const std::string& path, const ReadLimits& limits) {
    Image image;
    readImageInto(path, image, DecodeObserver{}, limits);
    return image;
}

// A second image after the first (a stream of them on standard input, or files joined) is
// refused: one file holds one image here, and the rest must not vanish without a word.
void refuseAnotherImage(const std::vector<std::uint8_t>& bytes, const Image& image,
                        const std::string& name) {
    const auto start = bytes.end() - static_cast<std::ptrdiff_t>(image.bytesAfterImage);
    const std::vector<std::uint8_t> rest(start,
                                         start + std::min<std::ptrdiff_t>(8, bytes.end() - start));
    const char* kind = looksLikePng(rest) ? "PNG" : looksLikeJpeg(rest) ? "JPEG" : nullptr;
    if (kind && !image.imagesAfterAnnounced)
        throw Error(ErrorCode::dataAfterImage, name,
                    std::string("has data after the image: another ") + kind +
                        " image (one image is read from each file or stream)");
}

void readImageInto(const std::string& path, Image& image, const DecodeObserver& observer,
                   const ReadLimits& limits) {
    const std::vector<std::uint8_t> bytes = readImageFile(path, limits);
    const std::string name = displayName(path, false);
    if (looksLikePng(bytes)) {
        decodePngInto(bytes, name, limits, image, observer);
    } else if (looksLikeTiff(bytes)) {
        // TIFF keeps its directory anywhere in the file: the image is handed over complete,
        // and nothing after it is counted (its strips may lie anywhere too).
        image = decodeTiff(bytes, name, limits);
        if (observer.sized)
            observer.sized();
        if (observer.rows)
            observer.rows(image.height);
        return;
    } else {
        // JPEG rows are kept growing until the file has shown it holds them (a header can
        // claim far more than the data): the image is handed over complete.
        image = decodeJpeg(bytes, name, limits);
        if (observer.sized)
            observer.sized();
        if (observer.rows)
            observer.rows(image.height);
    }
    refuseAnotherImage(bytes, image, name);
}

std::unique_ptr<RowWriter> openRowWriter(ImageFormat format, std::FILE* file,
                                         const ImageHeader& header, const WriteOptions& options,
                                         const std::string& name) {
    switch (format) {
    case ImageFormat::png:
        return openPngWriter(file, header, options.png, name);
    case ImageFormat::jpeg:
        if (header.bitDepth != 8)
            throw Error(ErrorCode::cannotEncode, name, "cannot encode JPEG (8-bit samples only)");
        return openJpegWriter(
            file, header,
            JpegSettings{options.jpegQuality, options.jpegSampling, options.jpegProgressive}, name);
    case ImageFormat::tiff:
        return openTiffWriter(file, header, name);
    case ImageFormat::unknown:
        break;
    }
    throw Error(ErrorCode::notAnImage, name, kUnknownImageType);
}

void writeImage(ImageFormat format, std::FILE* file, const Image& image,
                const WriteOptions& options, const std::string& name) {
    if (format == ImageFormat::jpeg && image.bitDepth != 8) // JPEG holds 8-bit samples
        return writeImage(format, file, withBitDepth(image, 8), options, name);
    if (format == ImageFormat::png && image.bitDepth == 32) // PNG at most 16
        return writeImage(format, file, withBitDepth(image, 16), options, name);
    const auto writer = openRowWriter(format, file, headerOf(image), options, name);
    writer->writeRows(image.pixels.data(), static_cast<std::ptrdiff_t>(image.rowBytes()),
                      image.height);
    writer->finish();
}

void writeImageFile(const std::string& path, const Image& image, const WriteOptions& options) {
    const ImageFormat format = writableFormat(path, path);
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw Error(ErrorCode::cannotOpen, path,
                    std::string("cannot open: ") + std::strerror(errno));
    try {
        writeImage(format, file, image, options, path);
    } catch (...) {
        std::fclose(file);
        std::remove(path.c_str());
        throw;
    }
    errno = 0;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int err = errno;
    if (std::fclose(file) != 0 || !flushed) {
        std::remove(path.c_str());
        throwWriteError(path, err ? err : errno);
    }
}

} // namespace nlm::io
