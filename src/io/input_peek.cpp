// input_peek.cpp - the peeked bytes of standard input, held until a reader takes them.
#include "input_peek.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <unistd.h>

#include "error.h"
#include "image_file.h"

namespace nlm::io {
namespace {

// Guards `peeked`, and is held across the reads from stdin too, so a take waits for a running peek
// to end.
std::mutex peekedMutex;
std::vector<std::uint8_t> peeked; // standard input's first bytes, read and not yet taken

// Appends bytes from `file` until `bytes` holds `count` or the file ends.
void readInto(std::FILE* file, std::vector<std::uint8_t>& bytes, std::size_t count,
              const std::string& name) {
    // Bytes already held count towards `count`: with 8 held and 12 wanted, only 4 more are read,
    // and with 12 held and 8 wanted, none.
    while (bytes.size() < count) {
        std::uint8_t chunk[64];
        const std::size_t want = std::min(sizeof chunk, count - bytes.size());
        errno = 0;
        const std::size_t n = std::fread(chunk, 1, want, file);
        bytes.insert(bytes.end(), chunk, chunk + n);
        // A short read means either end of file or an error; at the end the caller simply gets
        // fewer than `count` bytes.
        if (n < want) {
            if (std::ferror(file))
                throw Error(ErrorCode::cannotRead, name,
                            std::string("cannot read: ") + std::strerror(errno));
            return;
        }
    }
}

} // namespace

std::vector<std::uint8_t> peekInput(const std::string& path, std::size_t count) {
    const std::string name = displayName(path, false);
    if (path == "-") {
        if (::isatty(STDIN_FILENO) == 1)
            throw Error(ErrorCode::cannotOpen, name,
                        "is a terminal; pipe or redirect an image or a y4m stream into it");
        std::lock_guard<std::mutex> lock(peekedMutex);
        readInto(stdin, peeked, count, name);
        // A copy, so the bytes stay in `peeked` for the later take; cut to `count` because an
        // earlier, longer peek may have left more.
        return std::vector<std::uint8_t>(
            peeked.begin(),
            peeked.begin() + static_cast<std::ptrdiff_t>(std::min(count, peeked.size())));
    }
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw Error(ErrorCode::cannotOpen, path,
                    std::string("cannot open: ") + std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    try {
        readInto(file, bytes, count, name);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    return bytes;
}

std::vector<std::uint8_t> takePeekedStandardInput() {
    std::lock_guard<std::mutex> lock(peekedMutex);
    std::vector<std::uint8_t> bytes;
    // The swap empties `peeked`, so a second take gets nothing; the taker must put these bytes
    // before whatever it reads from stdin next.
    bytes.swap(peeked);
    return bytes;
}

} // namespace nlm::io
