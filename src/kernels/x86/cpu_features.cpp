// cpu_features.cpp - CPUID and XGETBV: a vector path is usable only if the CPU has the
// instructions and the OS saves the registers they use across context switches.
#include "cpu_features.h"

#include "../fast_kernels.h"

#if defined(NLMEANS_X86_KERNELS)
#include <cpuid.h>
#endif

namespace nlmeans {

#if defined(NLMEANS_X86_KERNELS)

namespace {

// XCR0 through inline assembly: needs no target attribute and works on every x86 GCC
// and Clang, 32 and 64 bits. Only valid once CPUID reports OSXSAVE.
unsigned long long readXcr0() {
    unsigned int lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
}

} // namespace

CpuFeatures detectCpuFeatures() {
    CpuFeatures f{false, false, false};
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return f;
    f.sse2 = (edx >> 26) & 1u;
    const bool osxsave = (ecx >> 27) & 1u;
    const bool avx = (ecx >> 28) & 1u;
    if (!osxsave || !avx)
        return f;
    const unsigned long long xcr0 = readXcr0();
    const bool ymmSaved = (xcr0 & 0x6u) == 0x6u;   // SSE and AVX state
    const bool zmmSaved = (xcr0 & 0xe6u) == 0xe6u; // plus opmask, ZMM0-15 upper, ZMM16-31
    unsigned int maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf < 7 || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return f;
    f.avx2 = ymmSaved && ((ebx >> 5) & 1u);
    const bool avx512f = (ebx >> 16) & 1u;
    const bool avx512dq = (ebx >> 17) & 1u;
    const bool avx512bw = (ebx >> 30) & 1u;
    f.avx512 = f.avx2 && zmmSaved && avx512f && avx512dq && avx512bw;
    return f;
}

#else

CpuFeatures detectCpuFeatures() {
    return CpuFeatures{false, false, false};
}

#endif

} // namespace nlmeans
