// cleanup_signals.h - SIGINT, SIGTERM and SIGHUP taken in one place, so that no temporary file
// is left behind and an end by one of them means the OUTPUT being made is as it was.
#pragma once

#include <cstdio>
#include <string>
#include <system_error>

namespace nlm {

// Blocks the cleanup signals in the calling thread and starts the one thread that takes them:
// it removes the pending files and ends the process by the signal. main() calls it before any
// other thread starts, so every thread inherits the mask and none can be interrupted halfway
// through a step below. A signal ignored when the command started (nohup) stays ignored.
// Without this call the functions below only keep their records (as for the tests' writes).
void takeCleanupSignals();

// Creates `path`, which must not exist, for writing and records it as pending, as one step.
// nullptr with errno set if it cannot be created.
std::FILE* openPending(const std::string& path);

// Removes the pending file `path` and forgets it, as one step.
void removePending(const std::string& path);

// Renames the pending file `path` over `target` and forgets it, as one step. From then on a
// signal is held back until actOnHeldSignal(): the new file is in place, so the command
// finishes what it does for that INPUT (and exits 0 if all went well and it was the last).
std::error_code renamePending(const std::string& path, const std::string& target);

// Ends the process by a signal held back since the last rename, if any, and stops holding
// signals back. main() calls it before each INPUT.
void actOnHeldSignal();

} // namespace nlm
