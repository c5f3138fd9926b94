// output_file.cpp - the format-by-extension writes through the safe output or to standard output.
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "file_error.h"
#include "safe_output.h"

namespace nlm {
namespace {

// Standard output takes the rows directly; it has no temporary file to fall back on.
void writeStandardOutput(const std::function<bool(std::FILE*)>& write) {
    const std::string name = io::displayName("-", true);
    if (standardOutputIsTerminal())
        throw FileError(name, "is a terminal; redirect it to a file or a pipe");
    write(stdout);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw FileError(name, std::string("cannot write: ") + std::strerror(errno));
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

void writeOutput(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    if (path == "-")
        writeStandardOutput(write);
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
    writeOutput(path, write);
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
