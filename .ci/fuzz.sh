#!/usr/bin/env bash
# The libFuzzer targets of fuzz/, built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer over the whole project (build-fuzz/): first the checked-in
# corpora replayed as ordinary runs, then each target fuzzed for a bounded time. A crash,
# a leak, a sanitizer report, or a malloc or RSS limit hit fails.
#   FUZZ_SECONDS  time per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
flags="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNLMEANS_BUILD_FUZZERS=ON -DNLMEANS_BUILD_TESTS=OFF -DNLMEANS_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j "$jobs" --target decode_fuzzer band_fuzzer image_api_fuzzer y4m_fuzzer \
  noise_statistics_fuzzer

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# 512 MB: the decode fuzzer's pixel limit (1 megapixel) needs a few tens; a decoder that
# allocates what a hostile header claims goes far beyond.
limits=(-malloc_limit_mb=512 -rss_limit_mb=1024 -timeout=30 -artifact_prefix=build-fuzz/)
for target in decode band image_api y4m noise_statistics; do
  corpus=fuzz/corpus/$target
  echo "fuzz: replaying $corpus"
  build-fuzz/${target}_fuzzer "${limits[@]}" -runs=0 "$corpus" 2>build-fuzz/$target-replay.log ||
    { tail -n 40 build-fuzz/$target-replay.log; echo "fuzz: $target corpus replay failed"; exit 1; }
done
for target in decode band image_api y4m noise_statistics; do
  work=build-fuzz/corpus-$target
  mkdir -p "$work"
  echo "fuzz: $target for $seconds s"
  build-fuzz/${target}_fuzzer "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    "$work" fuzz/corpus/$target 2>build-fuzz/$target-fuzz.log ||
    { tail -n 60 build-fuzz/$target-fuzz.log; echo "fuzz: $target found a fault (inputs in build-fuzz/)"; exit 1; }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" build-fuzz/$target-fuzz.log | tr '\n' ' '
  echo
done
echo "fuzz: all targets clean"
