// cleanup_signals.cpp - one thread waits for the cleanup signals; every other thread has them
// blocked. A handler would run on whichever thread the kernel picks, at any instruction, so
// the pending path and the file it names could never change together; a thread that takes the
// signal can simply wait for the lock that every change of the files holds.
#include "cleanup_signals.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace fs = std::filesystem;

namespace nlm {
namespace {

struct State {
    std::mutex mutex;                 // held by every change below, and by the taking thread
    std::vector<std::string> pending; // created and neither renamed nor removed yet
    bool holding = false;             // a rename happened since the last actOnHeldSignal()
    int held = 0;                     // the first signal taken while holding
};

// Never destroyed: the taking thread may still lock it while the process exits.
State& state() {
    static State* const s = new State;
    return *s;
}

void forget(State& s, const std::string& path) {
    s.pending.erase(std::remove(s.pending.begin(), s.pending.end(), path), s.pending.end());
}

#ifndef _WIN32
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes what is pending and dies of `sig` (the shell reports 128 + sig). Called with the lock
// held, which is never released: no rename or new file can follow.
[[noreturn]] void removePendingAndDie(State& s, int sig) {
    for (const std::string& path : s.pending)
        std::remove(path.c_str());
    struct sigaction act {};
    act.sa_handler = SIG_DFL;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::raise(sig);                                  // pending for this thread, which blocks it ...
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr); // ... until now: the default action
    std::_Exit(128 + sig);                         // not reached
}

[[noreturn]] void takeSignals(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) != 0)
            continue;
        State& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!s.holding)
            removePendingAndDie(s, sig);
        if (!s.held)
            s.held = sig;
    }
}
#endif

} // namespace

void takeCleanupSignals() {
#ifndef _WIN32
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaddset(&set, sig);
    }
    sigset_t previous;
    if (::pthread_sigmask(SIG_BLOCK, &set, &previous) != 0)
        return;
    try {
        std::thread([set] { takeSignals(set); }).detach();
    } catch (const std::system_error&) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); // the signals act as by default
    }
#endif
}

std::FILE* openPending(const std::string& path) {
    State& s = state();
    std::string record = path; // allocated first: nothing may fail once the file exists
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.pending.reserve(s.pending.size() + 1);
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (file)
        s.pending.push_back(std::move(record));
    return file;
}

void removePending(const std::string& path) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    std::remove(path.c_str());
    forget(s, path);
}

std::error_code renamePending(const std::string& path, const std::string& target) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    std::error_code ec;
    fs::rename(path, target, ec);
    if (!ec) {
        forget(s, path);
        s.holding = true;
    }
    return ec;
}

void actOnHeldSignal() {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.holding = false;
#ifndef _WIN32
    if (s.held)
        removePendingAndDie(s, s.held);
#endif
}

} // namespace nlm
