// image_file.h - images on disk: the format is read from the content, written from the name.
#pragma once

#include <functional>
#include <string>

#include "image.h"
#include "read_limits.h"
#include "row_writer.h"

namespace nlm {

enum class ImageFormat { png, jpeg, unknown };

// By extension, case-insensitive: .png, .jpg, .jpeg.
ImageFormat formatForName(const std::string& path);

// What every read and write of the command follows; set once, before the first file.
struct ImageFileSettings {
    ReadLimits limits;
    ImageFormat standardOutputFormat = ImageFormat::png; // the format written to "-"
};
void configureImageFiles(const ImageFileSettings& settings);

// The name a message uses for `path`: "standard input" or "standard output" for "-".
std::string displayName(const std::string& path, bool output);

// Throws FileError naming `path`: missing, unreadable, not PNG or JPEG, corrupt, 16-bit,
// beyond the read limits. "-" is standard input. The signature is checked before the
// rest of the file is read, and reading stops at the limits' file size.
Image readImage(const std::string& path);

// The same into `image`, telling `observer` as the rows come (see DecodeObserver).
void readImageInto(const std::string& path, Image& image, const DecodeObserver& observer);

// Encodes by the extension of `path` and replaces `path` safely; "-" writes standard
// output in the configured format (refused on a terminal). JPEG has no alpha, so an
// alpha channel is dropped there; the return value says whether that happened.
bool writeImage(const std::string& path, const Image& image, int jpegQuality,
                const PngSettings& png = {});

// The same for an image that is still being made: produce(writer) hands every row of
// `header`'s image to the writer, top to bottom, possibly while later rows are computed.
bool writeImageRows(const std::string& path, const ImageHeader& header, int jpegQuality,
                    const PngSettings& png, const std::function<void(RowWriter&)>& produce);

// The same where the header (its metadata) is known only once the first row is ready:
// header() is called then, before the file gets its first byte.
bool writeImageRows(const std::string& path, int channels,
                    const std::function<ImageHeader()>& header, int jpegQuality,
                    const PngSettings& png, const std::function<void(RowWriter&)>& produce);

// Image bytes would garble a terminal and never reach a file.
bool standardOutputIsTerminal();

} // namespace nlm
