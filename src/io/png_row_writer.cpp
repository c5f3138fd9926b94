// png_row_writer.cpp - PNG written row by row: libpng writes the chunks before the image data,
// then groups of rows are filtered and deflated, on several threads when asked, and go out
// in order as IDAT chunks of one zlib stream.
//
// Why zlib in groups and not libdeflate: libdeflate compresses a whole buffer into one final
// stream, so it can neither take rows as they come (while the filter still runs) nor split one
// stream over threads; and on denoised photographs only its slowest level made smaller files
// than zlib's run-length level, and by little, at many times the work (docs/io-performance.md).
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <system_error>

#include "error.h"
#include "png_deflate_chunk.h"
#include "png_header.h"
#include "png_row_writer.h"

namespace nlm::io {
namespace {

void put(std::FILE* file, const void* bytes, std::size_t n, const std::string& name) {
    errno = 0;
    if (n > 0 && std::fwrite(bytes, 1, n, file) != n)
        throwWriteError(name, errno);
}

// ---- the chunks before the image data, through libpng ----

struct HeaderIo : PngErrorText {
    std::FILE* file = nullptr;
    bool writeFailed = false;
};

void writeHeaderBytes(png_structp png, png_bytep src, std::size_t n) {
    auto* io = static_cast<HeaderIo*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(src, 1, n, io->file) != n) {
        io->writeFailed = true;
        png_error(png, "write failed");
    }
}

// PNG holds 16-bit samples most significant byte first; rows come in the machine's order.
void toBigEndian(std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        std::uint16_t v;
        std::memcpy(&v, bytes + i, 2);
        bytes[i] = static_cast<std::uint8_t>(v >> 8);
        bytes[i + 1] = static_cast<std::uint8_t>(v);
    }
}

bool writeInfo(PngWriteStructs& g, const ImageHeader& header) {
    if (setjmp(png_jmpbuf(g.png)))
        return false;
    setPngHeader(g.png, g.info, header);
    png_write_info(g.png, g.info);
    return true;
}

void writePngHeader(std::FILE* file, const ImageHeader& header, const std::string& name) {
    HeaderIo io;
    io.file = file;
    PngWriteStructs g(&io, &io, writeHeaderBytes, name);
    if (writeInfo(g, header))
        return;
    if (io.writeFailed)
        throwWriteError(name, errno);
    throw Error(ErrorCode::cannotEncode, name,
                std::string("cannot encode PNG (") + io.message + ")");
}

// ---- the image data ----

class PngRowWriter final : public RowWriter {
  public:
    PngRowWriter(std::FILE* file, const ImageHeader& header, const PngSettings& settings,
                 const std::string& name)
        : file_(file), name_(name), height_(header.height),
          threads_(std::max(1, settings.threads)) {
        if (header.width < 1 || header.height < 1 || header.channels < 1 || header.channels > 4)
            throw Error(ErrorCode::cannotEncode, name, "cannot encode PNG (no pixels)");
        if (header.bitDepth != 8 && header.bitDepth != 16)
            throw Error(ErrorCode::cannotEncode, name, "cannot encode PNG (bit depth)");
        wide_ = header.bitDepth == 16;
        format_.rowBytes =
            static_cast<std::size_t>(header.width) * header.channels * (wide_ ? 2 : 1);
        format_.bytesPerPixel = header.channels * (wide_ ? 2 : 1);
        format_.level = std::clamp(settings.level, 0, 9);
        format_.filter = settings.filter;
        // zlib counts a call's input in 32 bits: groups stay far below that.
        const std::size_t groupBytes = std::min<std::size_t>(settings.groupBytes, 1u << 28);
        const std::size_t fill = groupBytes / (format_.rowBytes + 1) + 1;
        groupRows_ =
            static_cast<int>(std::min<std::size_t>(fill, static_cast<std::size_t>(height_)));
        contextRows_ = dictionaryRows(format_.rowBytes) + 1;
        // CMF: deflate, 32 KB window; FLG: zlib's class of the level, check bits, no dictionary.
        const int level = format_.level;
        const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        unsigned cmfFlg = (0x78u << 8) | (levelClass << 6);
        cmfFlg += 31 - cmfFlg % 31;
        zlibHeader_[0] = static_cast<std::uint8_t>(cmfFlg >> 8);
        zlibHeader_[1] = static_cast<std::uint8_t>(cmfFlg);
        writePngHeader(file, header, name);
    }

    void writeRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        for (int i = 0; i < count; ++i) {
            if (rowsIn_ == height_)
                throw Error(ErrorCode::cannotEncode, name_,
                            "cannot encode PNG (more rows than the image has)");
            const std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(i) * stride;
            const std::size_t at = group_.raw.size();
            group_.raw.insert(group_.raw.end(), row, row + format_.rowBytes);
            if (wide_)
                toBigEndian(group_.raw.data() + at, format_.rowBytes);
            ++rowsIn_;
            if (rowsIn_ - group_.chunkRow == groupRows_ || rowsIn_ == height_)
                submitGroup();
        }
    }

    void finish() override {
        if (rowsIn_ != height_)
            throw Error(ErrorCode::cannotEncode, name_,
                        "cannot encode PNG (fewer rows than the image has)");
        while (!inFlight_.empty())
            emitOldest();
        static const std::uint8_t iend[12] = {0,   0,   0,    0,    'I',  'E',
                                              'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        put(file_, iend, sizeof iend, name_);
    }

  private:
    void submitGroup() {
        group_.endRow = rowsIn_;
        group_.last = rowsIn_ == height_;
        ChunkRows next;
        next.firstRow = std::max(group_.firstRow, rowsIn_ - contextRows_);
        next.chunkRow = rowsIn_;
        next.raw.reserve(static_cast<std::size_t>(contextRows_ + groupRows_) * format_.rowBytes);
        next.raw.assign(group_.raw.end() - static_cast<std::ptrdiff_t>((rowsIn_ - next.firstRow) *
                                                                       format_.rowBytes),
                        group_.raw.end());
        ChunkRows rows = std::move(group_);
        group_ = std::move(next);
        if (threads_ == 1) {
            emit(checked([&] { return deflateChunk(rows, format_); }));
            return;
        }
        // Shared, so that the rows are still here when no thread can be had.
        const auto shared = std::make_shared<const ChunkRows>(std::move(rows));
        const ChunkFormat format = format_;
        try {
            inFlight_.push_back(std::async(
                std::launch::async, [shared, format] { return deflateChunk(*shared, format); }));
        } catch (const std::system_error&) { // no thread to be had: do it here
            while (!inFlight_.empty())
                emitOldest();
            emit(checked([&] { return deflateChunk(*shared, format_); }));
            return;
        }
        while (static_cast<int>(inFlight_.size()) >= threads_ ||
               (!inFlight_.empty() &&
                inFlight_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready))
            emitOldest();
    }

    void emitOldest() {
        std::future<DeflatedChunk> f = std::move(inFlight_.front());
        inFlight_.pop_front();
        emit(checked([&f] { return f.get(); }));
    }

    // zlib's failures, here or from a task, as errors of the file.
    template <class Deflate> DeflatedChunk checked(Deflate&& deflate) const {
        try {
            return deflate();
        } catch (const std::bad_alloc&) {
            throw Error(ErrorCode::outOfMemory, name_, "out of memory while encoding PNG");
        } catch (const std::runtime_error& e) {
            throw Error(ErrorCode::cannotEncode, name_,
                        std::string("cannot encode PNG (") + e.what() + ")");
        }
    }

    // One IDAT per group; the zlib header opens the first, the combined Adler-32 closes the
    // last.
    void emit(DeflatedChunk chunk) {
        const bool first = !headerWritten_;
        adler_ = adler32_combine(adler_, chunk.adler, static_cast<z_off_t>(chunk.length));
        std::vector<std::uint8_t>& data = chunk.deflate;
        if (first)
            data.insert(data.begin(), zlibHeader_, zlibHeader_ + 2);
        if (emitted_ + chunk.length == totalLength()) {
            for (int shift = 24; shift >= 0; shift -= 8)
                data.push_back(static_cast<std::uint8_t>(adler_ >> shift));
        }
        emitted_ += chunk.length;
        headerWritten_ = true;
        std::uint8_t head[8];
        const std::size_t n = data.size();
        for (int i = 0; i < 4; ++i)
            head[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
        std::memcpy(head + 4, "IDAT", 4);
        uLong crc = crc32(0L, head + 4, 4);
        crc = crc32(crc, data.data(), static_cast<uInt>(n));
        std::uint8_t tail[4];
        for (int i = 0; i < 4; ++i)
            tail[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        put(file_, head, 8, name_);
        put(file_, data.data(), n, name_);
        put(file_, tail, 4, name_);
    }

    std::size_t totalLength() const {
        return static_cast<std::size_t>(height_) * (format_.rowBytes + 1);
    }

    std::FILE* file_;
    std::string name_;
    int height_;
    int threads_;
    ChunkFormat format_;
    bool wide_ = false; // 16-bit samples
    int groupRows_ = 1;
    int contextRows_ = 1;
    int rowsIn_ = 0;
    ChunkRows group_;
    std::deque<std::future<DeflatedChunk>> inFlight_;
    uLong adler_ = 1;
    std::size_t emitted_ = 0;
    bool headerWritten_ = false;
    std::uint8_t zlibHeader_[2] = {0, 0};
};

} // namespace

std::unique_ptr<RowWriter> openPngWriter(std::FILE* file, const ImageHeader& header,
                                         const PngSettings& settings, const std::string& name) {
    return std::make_unique<PngRowWriter>(file, header, settings, name);
}

} // namespace nlm::io
