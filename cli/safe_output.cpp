// safe_output.cpp - temporary file + rename, so an interrupted or failed write never leaves
// a truncated image and never destroys the previous one (nor the input, when it is the same
// file).
#include "safe_output.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "file_error.h"

namespace fs = std::filesystem;

namespace nlm {
namespace {

std::string reasonOf(int err) {
    return err ? std::strerror(err) : "unknown error";
}

#ifndef _WIN32
// The temporary file a signal handler removes: the path is stored before the flag is set,
// and the flag is cleared before the path changes, so the handler never reads a half-written
// name. Only async-signal-safe calls (unlink, signal, raise) are made in the handler.
char pendingPath[4096];
volatile std::sig_atomic_t pendingSet = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removePendingAndDie(int sig) {
    if (pendingSet)
        ::unlink(pendingPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig); // dies with the signal: the shell reports 128 + sig
}

// A signal ignored when the command started (nohup) stays ignored.
void installCleanupHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kCleanupSignals) {
            struct sigaction old;
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                continue;
            struct sigaction act {};
            act.sa_handler = removePendingAndDie;
            sigemptyset(&act.sa_mask);
            ::sigaction(sig, &act, nullptr);
        }
    });
}

// Blocks the cleanup signals in this thread while the pending path and the file it names
// change together.
struct SignalsHeld {
    sigset_t old;
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kCleanupSignals)
            sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

bool setPending(const fs::path& path) {
    const std::string s = path.string();
    if (s.size() >= sizeof pendingPath)
        return false;
    pendingSet = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(pendingPath, s.c_str(), s.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pendingSet = 1;
    return true;
}

void clearPending() {
    pendingSet = 0;
}
#else
void installCleanupHandlers() {}
struct SignalsHeld {};
bool setPending(const fs::path&) {
    return true;
}
void clearPending() {}
#endif

// Removes the temporary file unless it has been renamed into place.
struct TempFile {
    fs::path path;
    std::FILE* file = nullptr;
    bool keep = false;
    ~TempFile() {
        if (file)
            std::fclose(file);
        const SignalsHeld held;
        clearPending();
        if (!keep && !path.empty()) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }
};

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
        const fs::path candidate = dir / ("." + target.filename().string() + suffix);
        errno = 0;
        const SignalsHeld held;
        tmp.file = std::fopen(candidate.string().c_str(), "wbx");
        if (tmp.file) {
            tmp.path = candidate;
            if (!setPending(candidate))
                throw FileError(label, "the temporary file's name is too long");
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
    std::error_code ec;
    fs::path target(path);
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    const fs::file_status existing = fs::status(target, ec);
    refuseSpecialFile(path, existing);

    installCleanupHandlers();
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
    const SignalsHeld held; // renamed and no longer pending, as one step
    fs::rename(tmp.path, target, ec);
    if (ec)
        throw FileError(path, "cannot replace: " + ec.message());
    tmp.keep = true;
    clearPending();
}

} // namespace nlm
