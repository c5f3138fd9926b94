// fast_kernels.h - the running-sum band kernels of every instruction set this build has.
//
// Only the dispatcher and the tests name these; the library reaches them through
// selectedKernels().
#ifndef NLMEANS_KERNELS_FAST_KERNELS_H
#define NLMEANS_KERNELS_FAST_KERNELS_H

#include "band_job.h"
#include "band_job16.h"
#include "temporal_band.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define NLMEANS_X86_KERNELS 1
#endif
// NEON is part of every AArch64 CPU, so its kernel needs no detection.
#if defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
#define NLMEANS_ARM_KERNELS 1
#endif

namespace nlmeans {

namespace portable {
void colourBand(const BandJob& job);
void greyBand(const BandJob& job);
void colourBand16(const Band16Job& job);
void greyBand16(const Band16Job& job);
void temporalBand(const TemporalJob& job);
} // namespace portable

#if defined(NLMEANS_X86_KERNELS)
namespace sse2 {
void colourBand(const BandJob& job);
void greyBand(const BandJob& job);
void colourBand16(const Band16Job& job);
void greyBand16(const Band16Job& job);
void temporalBand(const TemporalJob& job);
} // namespace sse2
namespace avx2 {
void colourBand(const BandJob& job);
void greyBand(const BandJob& job);
void colourBand16(const Band16Job& job);
void greyBand16(const Band16Job& job);
void temporalBand(const TemporalJob& job);
} // namespace avx2
namespace avx512 {
void colourBand(const BandJob& job);
void greyBand(const BandJob& job);
void colourBand16(const Band16Job& job);
void greyBand16(const Band16Job& job);
void temporalBand(const TemporalJob& job);
} // namespace avx512
#endif

#if defined(NLMEANS_ARM_KERNELS)
namespace neon {
void colourBand(const BandJob& job);
void greyBand(const BandJob& job);
void colourBand16(const Band16Job& job);
void greyBand16(const Band16Job& job);
void temporalBand(const TemporalJob& job);
} // namespace neon
#endif

} // namespace nlmeans

#endif
