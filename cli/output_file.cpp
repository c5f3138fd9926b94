// output_file.cpp - the format-by-extension writes through the safe output or to standard output.
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include "file_error.h"
#include "safe_output.h"

namespace nlm {
namespace {

void flushStandardOutput(const std::string& name) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw FileError(name, std::string("cannot write: ") + std::strerror(errno));
}

// A file without a name (in $TMPDIR, else /tmp, removed from the folder as soon as it is made,
// so it goes when the process does, however it ends), for a writer that seeks.
struct UnnamedFile {
    std::FILE* file = nullptr;
    UnnamedFile() {
#ifdef _WIN32
        file = std::tmpfile();
#else
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/nlmeans-stdout-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            return;
        ::unlink(pattern.c_str());
        file = ::fdopen(fd, "w+b");
        if (!file)
            ::close(fd);
#endif
    }
    ~UnnamedFile() {
        if (file)
            std::fclose(file);
    }
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;
};

// Standard output takes the rows directly, except for a writer that seeks (TIFF points to its
// directory from its header): that one writes to an unnamed file, copied out once complete in
// blocks, so memory stays bounded and a failed encoding sends nothing at all.
void writeStandardOutput(const std::function<bool(std::FILE*)>& write, bool seeks) {
    const std::string name = io::displayName("-", true);
    if (standardOutputIsTerminal())
        throw FileError(name, "is a terminal; redirect it to a file or a pipe");
    if (!seeks) {
        write(stdout);
        return flushStandardOutput(name);
    }
    errno = 0;
    UnnamedFile staged;
    if (!staged.file)
        throw FileError(name, std::string("cannot make a temporary file to encode into: ") +
                                  std::strerror(errno));
    errno = 0;
    if (!write(staged.file) || std::fflush(staged.file) != 0 || std::ferror(staged.file))
        throw FileError(name, std::string("cannot write the temporary file: ") +
                                  std::strerror(errno ? errno : EIO));
    std::rewind(staged.file);
    std::vector<char> block(1 << 16);
    for (;;) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), staged.file);
        if (n > 0 && std::fwrite(block.data(), 1, n, stdout) != n)
            break; // reported by the flush below
        if (n < block.size()) {
            if (std::ferror(staged.file))
                throw FileError(name, std::string("cannot read the temporary file back: ") +
                                          std::strerror(errno ? errno : EIO));
            break;
        }
    }
    flushStandardOutput(name);
}

// Opens the real writer when the first row (or the end) comes.
class WriterOnFirstRow : public io::RowWriter {
  public:
    WriterOnFirstRow(std::function<std::unique_ptr<io::RowWriter>()> open)
        : open_(std::move(open)) {}
    void writeRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        writer().writeRows(rows, stride, count);
    }
    void finish() override { writer().finish(); }

  private:
    io::RowWriter& writer() {
        if (!writer_)
            writer_ = open_();
        return *writer_;
    }
    std::function<std::unique_ptr<io::RowWriter>()> open_;
    std::unique_ptr<io::RowWriter> writer_;
};

} // namespace

bool standardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

void writeOutput(const std::string& path, const std::function<bool(std::FILE*)>& write,
                 bool seeks) {
    if (path == "-")
        writeStandardOutput(write, seeks);
    else
        writeFileSafely(path, write);
}

bool writeImageRows(const std::string& path, int channels,
                    const std::function<io::ImageHeader()>& header, const io::WriteOptions& options,
                    io::ImageFormat standardOutputFormat,
                    const std::function<void(io::RowWriter&)>& produce) {
    const std::string name = io::displayName(path, true);
    const io::ImageFormat format =
        path == "-" ? standardOutputFormat : io::writableFormat(path, name);
    const auto write = [&](std::FILE* file) {
        WriterOnFirstRow writer(
            [&] { return io::openRowWriter(format, file, header(), options, name); });
        produce(writer);
        writer.finish();
        return true;
    };
    writeOutput(path, write, format == io::ImageFormat::tiff);
    return format == io::ImageFormat::jpeg && io::hasAlpha(channels);
}

bool writeImage(const std::string& path, const io::Image& image, const io::WriteOptions& options,
                io::ImageFormat standardOutputFormat) {
    const io::ImageHeader header = io::headerOf(image);
    return writeImageRows(
        path, image.channels, [&] { return header; }, options, standardOutputFormat,
        [&](io::RowWriter& writer) {
            writer.writeRows(image.pixels.data(), static_cast<std::ptrdiff_t>(image.rowBytes()),
                             image.height);
        });
}

} // namespace nlm
