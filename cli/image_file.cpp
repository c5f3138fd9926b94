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

#include <sys/stat.h>
#include <unistd.h>

#include "file_error.h"
#include "jpeg_codec.h"
#include "png_codec.h"
#include "row_writer.h"
#include "safe_output.h"

namespace nlm {
namespace {

// Reads a PNG or JPEG whole into memory before decoding it, and encodes rows to a named file or
// standard output. A read goes through a capped byte reader, then a signature test picks the
// decoder. A write picks its encoder first, then passes one callback either to the safe file
// replacement or to standard output. Both directions consult these shared settings, which no lock
// guards, so they must be in place before other threads read or write images.
ImageFileSettings settings;

// Closes on every exit from the read, thrown errors included. With own false the stream stays
// open, as stdin must.
struct FileCloser {
    std::FILE* file;
    bool own;
    ~FileCloser() {
        if (own)
            std::fclose(file);
    }
};

std::string sizeLimitReason(const ReadLimits& limits) {
    return "file is larger than " + std::to_string(limits.maxFileBytes()) +
           " bytes, more than any PNG or JPEG of at most " + std::to_string(limits.maxPixels) +
           " pixels (raise the limit with --max-pixels)";
}

// Appends up to `limit` - bytes.size() bytes; false if the file holds more than `limit`.
bool readUpTo(std::FILE* f, std::vector<std::uint8_t>& bytes, std::uint64_t limit,
              const std::string& name) {
    std::uint8_t chunk[1 << 16];
    while (bytes.size() <= limit) {
        // Asks for one byte past the limit, which tells a file of exactly `limit` bytes from a
        // longer one. With limit 8 and nothing held it asks for 9; with limit 100000 and 65545
        // bytes held, for 34456.
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(sizeof chunk, limit + 1 - bytes.size()));
        // Cleared so that a failed read does not report the code of some earlier call.
        errno = 0;
        const std::size_t n = std::fread(chunk, 1, want, f);
        try {
            bytes.insert(bytes.end(), chunk, chunk + n);
        } catch (const std::bad_alloc&) {
            throw FileError(name, "file too large to read into memory");
        }
        // fread comes up short only at the end of the file or on an error, and ferror tells the
        // two apart.
        if (n < want) {
            if (std::ferror(f))
                throw FileError(name, std::string("cannot read: ") + std::strerror(errno));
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
        throw FileError(name, "is a terminal; pipe or redirect an image into it");
    if (path != "-") {
        std::error_code ec;
        // On Linux fopen can open a directory for reading and only the read fails, so it is
        // refused here with a clearer message. A failed test counts as no directory and leaves the
        // reason to fopen.
        if (std::filesystem::is_directory(path, ec))
            throw FileError(path, "is a directory, not an image file");
        errno = 0;
        f = std::fopen(path.c_str(), "rb");
        if (!f)
            throw FileError(path, std::string("cannot open: ") + std::strerror(errno));
    }
    // Built only after the null check, because fclose must not be given a null pointer.
    const FileCloser closer{f, f != stdin};
    struct stat st;
    // An oversized regular file is refused before any of it is read. Pipes and devices have no
    // meaningful size here, so the cap in the second readUpTo stops them.
    if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > limits.maxFileBytes())
        throw FileError(name, sizeLimitReason(limits));
    std::vector<std::uint8_t> bytes;
    // Takes up to 9 bytes, enough for the signature tests. The result is ignored because false
    // only means that more follows; the later call appends to the same vector, so no byte is lost
    // and a pipe needs no rewind.
    readUpTo(f, bytes, 8, name);
    if (bytes.empty())
        throw FileError(name, "empty file, not a PNG or JPEG image");
    if (!looksLikePng(bytes) && !looksLikeJpeg(bytes))
        throw FileError(name, "not a PNG or JPEG image");
    if (!readUpTo(f, bytes, limits.maxFileBytes(), name))
        throw FileError(name, sizeLimitReason(limits));
    return bytes;
}

// Standard output takes the rows directly; it has no temporary file to fall back on.
void writeStandardOutput(const std::function<bool(std::FILE*)>& write) {
    const std::string name = displayName("-", true);
    if (standardOutputIsTerminal())
        throw FileError(name, "is a terminal; redirect it to a file or a pipe");
    write(stdout);
    errno = 0;
    // The flush brings out failures still hidden in the buffer, such as a full disk; ferror
    // catches a write that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw FileError(name, std::string("cannot write: ") + std::strerror(errno));
}

} // namespace

ImageFormat formatForName(const std::string& path) {
    // Only the last extension counts: "a.tar.PNG" gives ".png", while a file named just ".png" has
    // no extension and comes out unknown.
    std::string ext = std::filesystem::path(path).extension().string();
    // tolower is undefined for negative values other than EOF, hence the unsigned char parameter
    // for names with non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png")
        return ImageFormat::png;
    if (ext == ".jpg" || ext == ".jpeg")
        return ImageFormat::jpeg;
    return ImageFormat::unknown;
}

void configureImageFiles(const ImageFileSettings& s) {
    settings = s;
}

std::string displayName(const std::string& path, bool output) {
    if (path != "-")
        return path;
    return output ? "standard output" : "standard input";
}

bool standardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

Image readImage(const std::string& path) {
    Image image;
    // The empty observer asks for no progress calls.
    readImageInto(path, image, DecodeObserver{});
    return image;
}

void readImageInto(const std::string& path, Image& image, const DecodeObserver& observer) {
    const std::vector<std::uint8_t> bytes = readImageFile(path, settings.limits);
    const std::string name = displayName(path, false);
    if (looksLikePng(bytes)) {
        decodePngInto(bytes, name, settings.limits, image, observer);
        return;
    }
    // JPEG rows are kept growing until the file has shown it holds them (a header can claim
    // far more than the data): the image is handed over complete.
    image = decodeJpeg(bytes, name, settings.limits);
    // The image is assigned before either callback runs, so an observer may look at it at once.
    // All rows are announced in a single call, and an unset callback is skipped.
    if (observer.sized)
        observer.sized();
    if (observer.rows)
        observer.rows(image.height);
}

namespace {

// Opens the real writer when the first row (or the end) comes.
class WriterOnFirstRow : public RowWriter {
  public:
    WriterOnFirstRow(std::function<std::unique_ptr<RowWriter>()> open) : open_(std::move(open)) {}
    void writeRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        writer().writeRows(rows, stride, count);
    }
    // Goes through writer() too, so a producer that hands over no rows still gets the real writer
    // opened and finished.
    void finish() override { writer().finish(); }

  private:
    RowWriter& writer() {
        // Opens once and keeps the result; later calls reuse it, so the header is requested a
        // single time.
        if (!writer_)
            writer_ = open_();
        return *writer_;
    }
    std::function<std::unique_ptr<RowWriter>()> open_;
    std::unique_ptr<RowWriter> writer_;
};

} // namespace

bool writeImageRows(const std::string& path, int channels,
                    const std::function<ImageHeader()>& header, int jpegQuality,
                    const PngSettings& png, const std::function<void(RowWriter&)>& produce) {
    const std::string name = displayName(path, true);
    const ImageFormat format = path == "-" ? settings.standardOutputFormat : formatForName(path);
    // Refused before the output is touched or produce starts its possibly long work.
    if (format == ImageFormat::unknown)
        throw FileError(name, "unknown image type (use .png, .jpg or .jpeg)");
    const auto write = [&](std::FILE* file) {
        // The lambda borrows the file, header and settings by reference, which holds because the
        // writer dies before this callback returns.
        WriterOnFirstRow writer([&] {
            return format == ImageFormat::png ? openPngWriter(file, header(), png, name)
                                              : openJpegWriter(file, header(), jpegQuality, name);
        });
        produce(writer);
        // Reached only if produce returns normally; an exception skips it and leaves through the
        // function that called this callback.
        writer.finish();
        return true;
    };
    if (path == "-")
        writeStandardOutput(write);
    else
        writeFileSafely(path, write);
    return format == ImageFormat::jpeg && hasAlpha(channels);
}

bool writeImageRows(const std::string& path, const ImageHeader& header, int jpegQuality,
                    const PngSettings& png, const std::function<void(RowWriter&)>& produce) {
    // The header is already known, so the callback just returns it. Capturing by reference is
    // enough, as the callback is used only during this call.
    return writeImageRows(
        path, header.channels, [&] { return header; }, jpegQuality, png, produce);
}

bool writeImage(const std::string& path, const Image& image, int jpegQuality,
                const PngSettings& png) {
    // The whole image goes out as one batch. Rows are packed without padding at one byte a sample,
    // so 640 RGB pixels give a stride of 1920; the cast comes first so the product is not computed
    // in int.
    return writeImageRows(path, headerOf(image), jpegQuality, png, [&](RowWriter& writer) {
        writer.writeRows(image.pixels.data(),
                         static_cast<std::ptrdiff_t>(image.width) * image.channels, image.height);
    });
}

} // namespace nlm
