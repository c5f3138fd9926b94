// image_file.cpp - whole-file reads, format sniffing and the format-by-extension writes.
#include "image_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <system_error>
#include <vector>

#include "file_error.h"
#include "jpeg_codec.h"
#include "png_codec.h"
#include "row_writer.h"
#include "safe_output.h"

namespace nlm {
namespace {

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw FileError(path, "is a directory, not an image file");
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw FileError(path, std::string("cannot open: ") + std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    bool failed = false;
    try {
        for (;;) {
            const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
            bytes.insert(bytes.end(), chunk, chunk + n);
            if (n < sizeof chunk)
                break;
        }
        failed = std::ferror(f) != 0;
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        throw FileError(path, "file too large to read into memory");
    }
    const int err = errno;
    std::fclose(f);
    if (failed)
        throw FileError(path, std::string("cannot read: ") + std::strerror(err));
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
    return ImageFormat::unknown;
}

Image readImage(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readWholeFile(path);
    if (bytes.empty())
        throw FileError(path, "empty file, not a PNG or JPEG image");
    if (looksLikePng(bytes))
        return decodePng(bytes, path);
    if (looksLikeJpeg(bytes))
        return decodeJpeg(bytes, path);
    throw FileError(path, "not a PNG or JPEG image");
}

bool writeImageRows(const std::string& path, const ImageHeader& header, int jpegQuality,
                    const PngSettings& png, const std::function<void(RowWriter&)>& produce) {
    const ImageFormat format = formatForName(path);
    if (format == ImageFormat::unknown)
        throw FileError(path, "unknown image type (use .png, .jpg or .jpeg)");
    writeFileSafely(path, [&](std::FILE* file) {
        const std::unique_ptr<RowWriter> writer =
            format == ImageFormat::png ? openPngWriter(file, header, png, path)
                                       : openJpegWriter(file, header, jpegQuality, path);
        produce(*writer);
        writer->finish();
        return true;
    });
    return format == ImageFormat::jpeg && hasAlpha(header.channels);
}

bool writeImage(const std::string& path, const Image& image, int jpegQuality,
                const PngSettings& png) {
    return writeImageRows(path, headerOf(image), jpegQuality, png, [&](RowWriter& writer) {
        writer.writeRows(image.pixels.data(), static_cast<std::ptrdiff_t>(image.width) * image.channels,
                         image.height);
    });
}

} // namespace nlm
