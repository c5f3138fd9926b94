// image_file.h - images on disk: the format is read from the content, written from the name.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "image.h"
#include "jpeg_row_writer.h"
#include "png_row_writer.h"
#include "read_limits.h"
#include "row_writer.h"
#include "tiff_codec.h"

namespace nlm::io {

enum class ImageFormat { png, jpeg, tiff, unknown };

// By extension, case-insensitive: .png, .jpg, .jpeg, .tif, .tiff.
ImageFormat formatForName(const std::string& path);

// The reason a name without one of those extensions cannot be written.
constexpr const char* kUnknownImageType =
    "unknown image type (use .png, .jpg, .jpeg, .tif or .tiff)";

// formatForName(path), or an Error (notAnImage) naming `name` if it is unknown.
ImageFormat writableFormat(const std::string& path, const std::string& name);

// Passed with each write; {q} is the JPEG quality q with the default PNG settings.
struct WriteOptions {
    WriteOptions(int quality = kDefaultJpegQuality, const PngSettings& pngSettings = {})
        : jpegQuality(quality), png(pngSettings) {}
    int jpegQuality;
    ChromaSampling jpegSampling; // {0, 0}: by quality (JpegSettings)
    bool jpegProgressive = false;
    PngSettings png;
};

// The name a message uses for `path`: "standard input" or "standard output" for "-".
std::string displayName(const std::string& path, bool output);

// Throws an Error naming `path`: missing, unreadable, not PNG or JPEG, corrupt, 16-bit,
// beyond `limits`, another image after the image. "-" is standard input. The signature is
// checked before the rest of the file is read, and reading stops at the limits' file size.
// Other bytes after the image's end are counted in Image::bytesAfterImage.
Image readImage(const std::string& path, const ReadLimits& limits = {});

// The same into `image`, telling `observer` as the rows come (see DecodeObserver).
void readImageInto(const std::string& path, Image& image, const DecodeObserver& observer,
                   const ReadLimits& limits);

// The row writer of `format` (png or jpeg) on `file`; `name` labels the errors.
std::unique_ptr<RowWriter> openRowWriter(ImageFormat format, std::FILE* file,
                                         const ImageHeader& header, const WriteOptions& options,
                                         const std::string& name);

// The whole image to `file` in `format`.
void writeImage(ImageFormat format, std::FILE* file, const Image& image,
                const WriteOptions& options, const std::string& name);

// Creates or truncates `path` and writes `image` in the format of its extension; a failed
// write removes the file. A host that must never leave a partial file, or replace one only
// once the new one is complete, writes to a temporary file of its own through writeImage.
void writeImageFile(const std::string& path, const Image& image, const WriteOptions& options = {});

} // namespace nlm::io
