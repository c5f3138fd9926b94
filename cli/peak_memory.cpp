// peak_memory.cpp - the largest resident size, from the system's own account.
#include "peak_memory.h"

#include <cstdio>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

namespace nlm {

// Linux's VmHWM belongs to this program image; getrusage's maximum would include that of the
// process that started it, since it survives exec.
double peakMemoryMiB() {
#if defined(__linux__)
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long kib = -1;
        while (kib < 0 && std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) != 1)
                kib = -1;
        std::fclose(status);
        if (kib >= 0)
            return static_cast<double>(kib) / 1024.0;
    }
#endif
#if defined(__unix__) || defined(__APPLE__)
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
#if defined(__APPLE__)
        return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);
#else
        return static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
#endif
    return 0.0;
}

} // namespace nlm
