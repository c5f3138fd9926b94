// cpu_count.cpp - the affinity mask on Linux and Windows, the hardware count elsewhere.
#include "cpu_count.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace nlmeans {

// A failed or empty affinity query falls through to the hardware thread count, so callers get no
// error.
int usableCpuCount() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int n = 0;
        // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, giving n = 3.
        for (; process; process &= process - 1)
            ++n;
        return n;
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown.
    return n > 0 ? static_cast<int>(n) : 1;
}

} // namespace nlmeans
