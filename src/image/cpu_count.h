// cpu_count.h - how many CPUs this process may run on.
#ifndef NLMEANS_IMAGE_CPU_COUNT_H
#define NLMEANS_IMAGE_CPU_COUNT_H

namespace nlmeans {

// The CPUs of the process's affinity mask where the system has one (so `taskset -c 0-3`
// gives 4), else the hardware's thread count; at least 1.
int usableCpuCount();

} // namespace nlmeans

#endif
