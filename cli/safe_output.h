// safe_output.h - replace a file only once its new content is completely on disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace nlm {

// Puts the content into a new file beside `path` through `write`, which returns false with
// errno set when the file refuses bytes (or throws), then renames it over `path`. On any
// failure the temporary file is removed, `path` is left as it was, and a FileError names
// `path`. An existing file keeps its permissions; a symbolic link keeps pointing where it did,
// and one that leads nowhere (dangling, or a loop) is refused. An existing `path` that is not a
// regular file (after links) is refused. The temporary file is pending for the cleanup
// signals (cleanup_signals.h) from its creation to its rename or removal.
void writeFileSafely(const std::string& path, const std::function<bool(std::FILE*)>& write);

} // namespace nlm
