#!/usr/bin/env bash
# Every band kernel path this CPU runs, forced in turn with NLMEANS_KERNEL: the kernel
# tests' dispatcher checks, the library's differential, edge-case and golden tests, the
# image interface's luma/chroma mode and the temporal filter of a sequence's frames.
# Reuses build/ from the README test command; NLMEANS_BUILD_DIR names another build, such
# as a cross build, whose programs then run through its emulator (the paths are those the
# emulated CPU runs). Also checks that no fused multiply-add made it into the library: it
# would change output bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NLMEANS_BUILD_DIR:-build}
jobs=$(nproc)
if [ "$jobs" -gt 12 ]; then jobs=12; fi

# The fused multiply-add instructions of the library's architecture.
library=$build/libnlmeans.so
machine=$(readelf -h "$library" | sed -n 's/^ *Machine: *//p')
case $machine in
  AArch64) objdump=aarch64-linux-gnu-objdump; fused='\s(fmla|fmls|fmadd|fmsub|fnmadd|fnmsub)\s' ;;
  *X86-64* | *80386*) objdump=objdump; fused='\svfn?m(add|sub)' ;;
  *) echo "kernel-paths: no fused-instruction check for $machine" >&2; exit 1 ;;
esac
if "$objdump" -d "$library" | grep -Eq "$fused"; then
  echo "kernel-paths: fused multiply-add instructions in $library" >&2
  exit 1
fi

# Every suite must be there: a build that lost one fails here instead of passing without it.
for exe in kernel_tests library_tests library_threaded_tests golden_tests image_tests; do
  if [ ! -x "$build/$exe" ]; then
    echo "kernel-paths: $build/$exe is not built" >&2
    exit 1
  fi
done
emulator=$(bash .ci/emulator.sh "$build")
paths=$($emulator "$build/kernel_paths")
echo "kernel-paths: $machine runs: $(echo $paths)"
for path in $paths; do
  start=$(date +%s)
  # The dispatcher's tests, the luma/chroma colour mode (the grey kernels on its planes), the
  # temporal filter against its reference, then the library's suites, the golden hashes and
  # every threaded suite (the library's differential tests among them).
  for selection in "-R ^(Dispatch|LumaChroma|Temporal)\." "-L ^(library|golden|threads)$"; do
    # shellcheck disable=SC2086 # the selection is two words
    NLMEANS_KERNEL=$path ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error \
      --timeout 600 $selection |
      grep -Ev '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#)'
  done
  echo "kernel-paths: $path passed in $(( $(date +%s) - start )) s"
done
