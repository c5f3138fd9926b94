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
#include <unistd.h>
#endif

#include "cleanup_signals.h"
#include "file_error.h"

namespace fs = std::filesystem;

namespace nlm {
namespace {

std::string reasonOf(int err) {
    return err ? std::strerror(err) : "unknown error";
}

// Removes the temporary file unless it has been renamed into place.
struct TempFile {
    std::string path; // empty until the file exists
    std::FILE* file = nullptr;
    bool renamed = false;
    ~TempFile() {
        if (file)
            std::fclose(file);
        if (!renamed && !path.empty())
            removePending(path);
    }
};

// The file OUTPUT stands for: a symbolic link is followed to the file it leads to, which is
// replaced while the link stays. A link that leads nowhere is refused rather than replaced by
// a file of its own (cp refuses to write through a dangling link, too).
fs::path followLinks(const std::string& path) {
    std::error_code ec;
    const fs::path given(path);
    if (!fs::is_symlink(given, ec))
        return given;
    const fs::path target = fs::canonical(given, ec);
    if (!ec)
        return target;
    if (ec == std::errc::too_many_symbolic_link_levels)
        throw FileError(path, "is a loop of symbolic links; it is left as it is");
    if (ec == std::errc::no_such_file_or_directory)
        throw FileError(path, "is a dangling symbolic link (what it points to does not exist); "
                              "it is left as it is");
    throw FileError(path, "cannot follow the symbolic link: " + ec.message());
}

// OUTPUT (after symbolic links) must be a regular file or not exist: renaming over a device,
// FIFO or socket would replace the node itself (as root, /dev/null).
void refuseSpecialFile(const std::string& path, const fs::file_status& existing) {
    if (!fs::exists(existing) || fs::is_regular_file(existing))
        return;
    if (fs::is_directory(existing))
        throw FileError(path, "is a directory (to write into it, use --output-dir)");
    throw FileError(path, "exists and is not a regular file (a device, FIFO or socket); "
                          "it is left as it is");
}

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
        const std::string candidate = (dir / ("." + target.filename().string() + suffix)).string();
        errno = 0;
        tmp.file = openPending(candidate);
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

void writeFileSafely(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    const fs::path target = followLinks(path);
    std::error_code ec;
    const fs::file_status existing = fs::status(target, ec);
    refuseSpecialFile(path, existing);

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
    ec = renamePending(tmp.path, target.string());
    if (ec)
        throw FileError(path, "cannot replace: " + ec.message());
    tmp.renamed = true;
}

} // namespace nlm
