#!/usr/bin/env bash
# Every band kernel path this CPU runs, forced in turn with NLMEANS_KERNEL: the kernel
# tests' dispatcher checks, the library's differential, edge-case and golden tests, and the
# image interface's luma/chroma mode.
# Reuses build/ from the README test command. Also checks that no fused multiply-add made
# it into the library: it would change output bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NLMEANS_BUILD_DIR:-build}

if objdump -d "$build/libnlmeans.so" | grep -Eq '\svfn?m(add|sub)'; then
  echo "kernel-paths: fused multiply-add instructions in libnlmeans.so" >&2
  exit 1
fi

paths=$("$build/kernel_paths")
echo "kernel-paths: this CPU runs: $(echo $paths)"
# Every suite must be there: a build that lost one fails here instead of passing without it.
suites=("$build/library_tests" "$build/library_threaded_tests" "$build/golden_tests")
for exe in "$build/kernel_tests" "${suites[@]}"; do
  if [ ! -x "$exe" ]; then
    echo "kernel-paths: $exe is not built" >&2
    exit 1
  fi
done
for path in $paths; do
  start=$(date +%s)
  NLMEANS_KERNEL=$path "$build/kernel_tests" --gtest_brief=1 --gtest_filter='Dispatch.*'
  for exe in "${suites[@]}"; do
    NLMEANS_KERNEL=$path "$exe" --gtest_brief=1
  done
  # The luma/chroma colour mode runs the grey kernels on its planes.
  NLMEANS_KERNEL=$path "$build/image_tests" --gtest_brief=1 --gtest_filter='LumaChroma.*'
  echo "kernel-paths: $path passed in $(( $(date +%s) - start )) s"
done
