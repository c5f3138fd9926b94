// safe_output.cpp - temporary file + rename, so an interrupted or failed write never leaves
// a truncated image and never destroys the previous one (nor the input, when it is the same
// file).
#include "safe_output.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#  include <unistd.h>
#endif

#include "file_error.h"

namespace fs = std::filesystem;

namespace nlm {
namespace {

std::string reasonOf(int err) { return err ? std::strerror(err) : "unknown error"; }

// Removes the temporary file unless it has been renamed into place.
struct TempFile {
    fs::path path;
    std::FILE* file = nullptr;
    bool keep = false;
    ~TempFile() {
        if (file)
            std::fclose(file);
        if (!keep && !path.empty()) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }
};

// Opens a file that did not exist before, beside `target`.
void createBeside(const fs::path& target, TempFile& tmp, const std::string& label) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    unsigned long long seed = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    int lastError = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", (seed >> 16) & 0xFFFFFFFFFFFFull);
        const fs::path candidate = dir / ("." + target.filename().string() + suffix);
        errno = 0;
        tmp.file = std::fopen(candidate.string().c_str(), "wbx");
        if (tmp.file) {
            tmp.path = candidate;
            return;
        }
        lastError = errno;
        if (lastError != EEXIST)
            break;
    }
    throw FileError(label, "cannot create a file in " + dir.string() + ": " + reasonOf(lastError));
}

} // namespace

void writeFileSafely(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    writeFileSafely(path, [&](std::FILE* f) {
        return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    });
}

void writeFileSafely(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    std::error_code ec;
    fs::path target(path);
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    const fs::file_status existing = fs::status(target, ec);
    if (fs::is_directory(existing))
        throw FileError(path, "is a directory");

    TempFile tmp;
    createBeside(target, tmp, path);
    errno = 0;
    bool ok = write(tmp.file);
    ok = ok && std::fflush(tmp.file) == 0;
#ifndef _WIN32
    ok = ok && ::fsync(fileno(tmp.file)) == 0;
#endif
    const int writeError = errno;
    const bool closed = std::fclose(tmp.file) == 0;
    tmp.file = nullptr;
    if (!ok || !closed)
        throw FileError(path, "cannot write: " + reasonOf(writeError ? writeError : errno));

    if (fs::exists(existing))
        fs::permissions(tmp.path, existing.permissions(), ec); // best effort
    fs::rename(tmp.path, target, ec);
    if (ec)
        throw FileError(path, "cannot replace: " + ec.message());
    tmp.keep = true;
}

} // namespace nlm
