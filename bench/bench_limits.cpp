// bench_limits.cpp - this machine's throughput for the work no exact kernel can avoid per
// pixel and search position: one table lookup (by gather or by single loads) and the double
// operations of the weighted mean. The kernels' ns_px_pos figures are compared with these.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "kernels/dispatch.h"
#include "kernels/x86/table_lookup.h"

namespace {

bool pathSupported(const char* name) {
    std::size_t n = 0;
    const nlmeans::KernelPath* paths = nlmeans::kernelPaths(&n);
    for (std::size_t i = 0; i < n; ++i)
        if (std::string(paths[i].kernels.name) == name)
            return paths[i].supported;
    return false;
}

// Four independent 8-lane gathers per step from a table of 2273 doubles (the non-zero part
// of the colour table for sigma 10), indexes spread over it; 64-bit indexes, as the kernel
// uses. Each gather gets a zero source, as in the kernel: without one GCC merges every
// gather into the previous one's register, and the loop then times a chain of gathers
// (their latency) instead of independent ones. The mask comes from the caller, as in the
// kernel: with a constant all-ones mask GCC drops the zero source again.
__attribute__((target("avx512f"), noinline)) double gathers512(const double* table, long steps,
                                                               __mmask8 all) {
    __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    const __m512i spread = _mm512_setr_epi64(0, 283, 566, 849, 1132, 1415, 1698, 1981);
    for (long k = 0; k < steps; ++k) {
        const __m512i i = _mm512_add_epi64(spread, _mm512_set1_epi64(k & 255));
        a0 = _mm512_add_pd(a0, _mm512_mask_i64gather_pd(_mm512_setzero_pd(), all, i, table, 8));
        a1 = _mm512_add_pd(a1, _mm512_mask_i64gather_pd(_mm512_setzero_pd(), all,
                                                        _mm512_add_epi64(i, _mm512_set1_epi64(7)),
                                                        table, 8));
        a2 = _mm512_add_pd(a2, _mm512_mask_i64gather_pd(_mm512_setzero_pd(), all,
                                                        _mm512_add_epi64(i, _mm512_set1_epi64(13)),
                                                        table, 8));
        a3 = _mm512_add_pd(a3, _mm512_mask_i64gather_pd(_mm512_setzero_pd(), all,
                                                        _mm512_add_epi64(i, _mm512_set1_epi64(29)),
                                                        table, 8));
    }
    return _mm512_reduce_add_pd(_mm512_add_pd(_mm512_add_pd(a0, a1), _mm512_add_pd(a2, a3)));
}

// The same with AVX2's 4-lane gathers, twice the instructions for as many elements, to set
// their cost per element beside that of the 8-lane ones. The mask is read from `lanes`
// (sign bits) rather than made a constant, for the reason above.
__attribute__((target("avx2"), noinline)) double gathers256(const double* table, long steps,
                                                            const double* lanes) {
    const __m256d all = _mm256_loadu_pd(lanes);
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    const __m256i spread = _mm256_setr_epi64x(0, 566, 1132, 1698);
    for (long k = 0; k < steps; ++k) {
        const __m256i i = _mm256_add_epi64(spread, _mm256_set1_epi64x(k & 255));
        const __m256i j = _mm256_add_epi64(i, _mm256_set1_epi64x(283));
        a0 = _mm256_add_pd(a0, _mm256_mask_i64gather_pd(_mm256_setzero_pd(), table, i, all, 8));
        a1 = _mm256_add_pd(a1, _mm256_mask_i64gather_pd(_mm256_setzero_pd(), table, j, all, 8));
        a2 = _mm256_add_pd(a2, _mm256_mask_i64gather_pd(_mm256_setzero_pd(), table,
                                                        _mm256_add_epi64(i, _mm256_set1_epi64x(13)),
                                                        all, 8));
        a3 = _mm256_add_pd(a3, _mm256_mask_i64gather_pd(_mm256_setzero_pd(), table,
                                                        _mm256_add_epi64(j, _mm256_set1_epi64x(13)),
                                                        all, 8));
    }
    const __m256d s = _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3));
    double sums[4];
    _mm256_storeu_pd(sums, s);
    return sums[0] + sums[1] + sums[2] + sums[3];
}

// Table lookups by single loads, with the kernels' own lookup loop: a block of stored indexes
// (441 positions of 16 pixels, spread over the table) into a block of weights of the same
// size; `steps` positions, cycling through the block (by a compare: a remainder per step
// measured about a quarter of the time on Zen 3).
// Lanes per position: one block of the kernel the loop comes from; Pin as that kernel.
constexpr int kLookupPositions = 441, kLookupLanes = 16, kLookupLanes256 = 8;

template <int Lanes, bool Pin>
inline double lookupLoop(const double* table, const std::int32_t* indexes, double* weights,
                         long steps) {
    std::size_t at = 0;
    for (long k = 0; k < steps; ++k) {
        nlmeans::x86::lookUpPairs<Lanes, Pin>(table, indexes + at, weights + at);
        at = at + Lanes == kLookupPositions * Lanes ? 0 : at + Lanes;
    }
    return weights[0] + weights[kLookupPositions * Lanes - 1];
}

// Compiled for each kernel's instruction set, as the kernels' own copies are.
__attribute__((target("avx512f"), noinline)) double
lookups512(const double* table, const std::int32_t* indexes, double* weights, long steps) {
    return lookupLoop<kLookupLanes, true>(table, indexes, weights, steps);
}

__attribute__((target("avx2"), noinline)) double
lookups256(const double* table, const std::int32_t* indexes, double* weights, long steps) {
    return lookupLoop<kLookupLanes256, false>(table, indexes, weights, steps);
}

// Eight independent sums of products P * w (multiply then add, no fusing), 8 lanes each,
// with w changing every step so that no product can be hoisted.
__attribute__((target("avx512f"), noinline)) double doubles512(long steps) {
    __m512d a[8], p[8], w = _mm512_set1_pd(0.999);
    const __m512d decay = _mm512_set1_pd(0.9999999);
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm512_setzero_pd();
        p[i] = _mm512_set1_pd(1.0 + i);
    }
    for (long k = 0; k < steps; ++k) {
        for (int i = 0; i < 8; ++i)
            a[i] = _mm512_add_pd(_mm512_mul_pd(p[i], w), a[i]);
        w = _mm512_mul_pd(w, decay);
    }
    __m512d s = a[0];
    for (int i = 1; i < 8; ++i)
        s = _mm512_add_pd(s, a[i]);
    return _mm512_reduce_add_pd(s);
}

// The same with AVX2's 4 lanes, 12 sums (8 would leave the adder waiting on each sum's
// previous addition more often).
__attribute__((target("avx2"), noinline)) double doubles256(long steps) {
    __m256d a[12], p[12], w = _mm256_set1_pd(0.999);
    const __m256d decay = _mm256_set1_pd(0.9999999);
    for (int i = 0; i < 12; ++i) {
        a[i] = _mm256_setzero_pd();
        p[i] = _mm256_set1_pd(1.0 + i);
    }
    for (long k = 0; k < steps; ++k) {
        for (int i = 0; i < 12; ++i)
            a[i] = _mm256_add_pd(_mm256_mul_pd(p[i], w), a[i]);
        w = _mm256_mul_pd(w, decay);
    }
    __m256d s = a[0];
    for (int i = 1; i < 12; ++i)
        s = _mm256_add_pd(s, a[i]);
    double lanes[4];
    _mm256_storeu_pd(lanes, s);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// Times `gathers(table, steps)`, which gathers (or looks up) `perStep` elements per step, if
// the CPU runs `path`: seconds per element (printed with an SI prefix: 200p is 0.2 ns).
template <class Gathers>
void timeGathers(benchmark::State& state, const char* path, int perStep, Gathers gathers) {
    if (!pathSupported(path)) {
        state.SkipWithError("this CPU lacks the instructions");
        return;
    }
    std::vector<double> table(2273 + 256 + 32, 0.5);
    const long steps = 1 << 20;
    for (auto _ : state) {
        long s = steps;
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(gathers(table.data(), s));
    }
    state.counters["per_element"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * steps * perStep,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// With `lanes` 0 every lane is masked off: on some CPUs that costs as much as gathering them.
void gatherElements(benchmark::State& state, unsigned lanes) {
    volatile unsigned char chosen = static_cast<unsigned char>(lanes);
    const __mmask8 mask = chosen;
    timeGathers(state, "avx512", 32,
                [mask](const double* table, long s) { return gathers512(table, s, mask); });
}

void gatherElements256(benchmark::State& state) {
    volatile double chosen = -1.0; // sign bit set: the lane is gathered
    const double lane = chosen;
    const double all[4] = {lane, lane, lane, lane};
    timeGathers(state, "avx2", 16,
                [&all](const double* table, long s) { return gathers256(table, s, all); });
}

// `lookups` over a block of indexes spread over the table, `lanes` per position.
template <class Lookups>
void timeLookups(benchmark::State& state, const char* path, int lanes, Lookups lookups) {
    std::vector<std::int32_t> indexes(static_cast<std::size_t>(kLookupPositions) * lanes);
    for (std::size_t n = 0; n < indexes.size(); ++n)
        indexes[n] = static_cast<std::int32_t>(n * 283 % 2273);
    std::vector<double> weights(indexes.size());
    timeGathers(state, path, lanes, [&](const double* table, long s) {
        return lookups(table, indexes.data(), weights.data(), s);
    });
}

void lookupElements(benchmark::State& state) {
    timeLookups(state, "avx512", kLookupLanes, lookups512);
}
void lookupElements256(benchmark::State& state) {
    timeLookups(state, "avx2", kLookupLanes256, lookups256);
}

// `doubles(steps)` performs `perStep` double operations per step, if the CPU runs `path`.
template <class Doubles>
void timeDoubles(benchmark::State& state, const char* path, int perStep, Doubles doubles) {
    if (!pathSupported(path)) {
        state.SkipWithError("this CPU lacks the instructions");
        return;
    }
    const long steps = 1 << 20;
    for (auto _ : state) {
        long s = steps;
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(doubles(s));
    }
    state.counters["per_double_op"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * steps * perStep,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Per step 8 x 8 multiplies and adds, 8 for w.
void doubleOps(benchmark::State& state) {
    timeDoubles(state, "avx512", 8 * 8 * 2 + 8, doubles512);
}
// Per step 12 x 4 multiplies and adds, 4 for w.
void doubleOps256(benchmark::State& state) {
    timeDoubles(state, "avx2", 12 * 4 * 2 + 4, doubles256);
}

} // namespace

BENCHMARK_CAPTURE(gatherElements, all, 0xffu)->Name("bench_limits/avx512/gather_element");
BENCHMARK_CAPTURE(gatherElements, none, 0u)->Name("bench_limits/avx512/gather_element_masked_off");
BENCHMARK(gatherElements256)->Name("bench_limits/avx2/gather_element");
BENCHMARK(lookupElements)->Name("bench_limits/avx512/lookup_element");
BENCHMARK(lookupElements256)->Name("bench_limits/avx2/lookup_element");
BENCHMARK(doubleOps)->Name("bench_limits/avx512/double_op");
BENCHMARK(doubleOps256)->Name("bench_limits/avx2/double_op");

#endif

BENCHMARK_MAIN();
