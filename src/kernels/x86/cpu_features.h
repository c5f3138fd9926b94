// cpu_features.h - which x86 vector paths this CPU and operating system can run.
#ifndef NLMEANS_KERNELS_X86_CPU_FEATURES_H
#define NLMEANS_KERNELS_X86_CPU_FEATURES_H

namespace nlmeans {

struct CpuFeatures {
    bool sse2;
    bool avx2;   // AVX2, with the YMM state saved by the OS
    bool avx512; // AVX-512 F, DQ and BW, with the opmask and ZMM state saved by the OS
};

// Asks CPUID and XGETBV every call; the dispatcher calls it once. All false off x86.
CpuFeatures detectCpuFeatures();

} // namespace nlmeans

#endif
