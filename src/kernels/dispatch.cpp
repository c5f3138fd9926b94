// dispatch.cpp - chooses the band kernels once, from the CPU and NLMEANS_KERNEL.
#include "dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fast_band_layout.h"
#include "fast_kernels.h"
#include "x86/cpu_features.h"

namespace nlmeans {

namespace {

// Lists the kernel paths with whether this CPU can run each, then settles on one for the process.
// The list runs from the plainest path to the widest, so the automatic choice is the last
// supported entry, which a requested name can override. The table and the selection are
// function-local statics, built on first use, so references into them stay valid between calls.
struct PathTable {
    // An x86 build fills all five slots, and detectPaths appends without a bounds check, so a
    // further path needs a larger array.
    KernelPath paths[5];
    std::size_t count;
};

PathTable detectPaths() {
    PathTable t{};
    t.paths[t.count++] = {{"straightforward", processBandColor, processBandGray,
                           processBand16Colour, processBand16Grey, processTemporalBand},
                          true};
    t.paths[t.count++] = {{"portable", portable::colourBand, portable::greyBand,
                           portable::colourBand16, portable::greyBand16, portable::temporalBand},
                          true};
#if defined(NLMEANS_X86_KERNELS)
    const CpuFeatures cpu = detectCpuFeatures();
    t.paths[t.count++] = {{"sse2", sse2::colourBand, sse2::greyBand, sse2::colourBand16,
                           sse2::greyBand16, sse2::temporalBand},
                          cpu.sse2};
    t.paths[t.count++] = {{"avx2", avx2::colourBand, avx2::greyBand, avx2::colourBand16,
                           avx2::greyBand16, avx2::temporalBand},
                          cpu.avx2};
    t.paths[t.count++] = {{"avx512", avx512::colourBand, avx512::greyBand, avx512::colourBand16,
                           avx512::greyBand16, avx512::temporalBand},
                          cpu.avx512};
#endif
#if defined(NLMEANS_ARM_KERNELS)
    t.paths[t.count++] = {{"neon", neon::colourBand, neon::greyBand, neon::colourBand16,
                           neon::greyBand16, neon::temporalBand},
                          true};
#endif
    return t;
}

const PathTable& pathTable() {
    static const PathTable table = detectPaths();
    return table;
}

const KernelSet& automaticKernels() {
    const PathTable& t = pathTable();
    // The test precedes the decrement, so i runs from count - 1 down to 0 without the unsigned
    // index wrapping.
    for (std::size_t i = t.count; i-- > 0;)
        if (t.paths[i].supported)
            return t.paths[i].kernels;
    return t.paths[0].kernels;
}

} // namespace

const KernelPath* kernelPaths(std::size_t* count) {
    const PathTable& t = pathTable();
    *count = t.count;
    return t.paths;
}

const KernelSet& chooseKernels(const char* request) {
    // Worked out before the search because both messages below name it as the replacement.
    const KernelSet& automatic = automaticKernels();
    if (request == nullptr || *request == '\0')
        return automatic;
    const PathTable& t = pathTable();
    for (std::size_t i = 0; i < t.count; ++i) {
        if (std::strcmp(request, t.paths[i].kernels.name) != 0)
            continue;
        // A known name ends the search whether or not it is supported, which keeps the two
        // messages distinct.
        if (t.paths[i].supported)
            return t.paths[i].kernels;
        std::fprintf(stderr, "nlmeans: NLMEANS_KERNEL=%s: this CPU cannot run it; using %s\n",
                     request, automatic.name);
        return automatic;
    }
    std::fprintf(stderr, "nlmeans: NLMEANS_KERNEL=%s is not a kernel path; using %s\n", request,
                 automatic.name);
    return automatic;
}

const KernelSet& selectedKernels() {
    // The environment is read only on the first call; changing the variable later has no effect
    // here.
    static const KernelSet& selected = chooseKernels(std::getenv("NLMEANS_KERNEL"));
    return selected;
}

} // namespace nlmeans
