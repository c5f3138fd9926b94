#!/usr/bin/env bash
# The Windows DLLs: cross-builds nlmeans.dll for 32-bit and 64-bit x86 with mingw-w64, runs
# the test suites under Wine (the DLL export/import/version tables and a LoadLibrary host
# among them), then the golden hashes and the host once per kernel path this CPU runs.
# Runs as root on a fresh Debian 12 machine and installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
jobs=$(nproc)
if [ "$jobs" -gt 4 ]; then jobs=4; fi

packages=(cmake ninja-build g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine wine64 wine32 googletest)
# wine32 (32-bit programs under Wine) is an i386 package.
bash .ci/install-deps.sh --arch i386 "${packages[@]}"
echo "windows: tools ready after $(( $(date +%s) - start )) s"

export WINEDEBUG=-all
for target in i686:win32 x86_64:win64; do
  dir=build-${target##*:}
  export WINEPREFIX=$PWD/$dir/wineprefix
  rm -rf "$WINEPREFIX"
  mkdir -p "$dir"
  # A new prefix takes a while to set up; let it do so while the compilers run.
  wineboot -i >/dev/null 2>&1 &
  boot=$!

  cmake --preset "${target##*:}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  wait "$boot" || true
  wineserver -w

  # Wine now and then fails to start a test process at all ("Application could not be
  # started ... ShellExecuteEx failed: Internal error", once in about 3,500 starts in
  # one day): a second start is allowed. The tests are deterministic, so one that really
  # fails fails both times.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --repeat until-pass:2

  # Every kernel path must give the golden bytes in this DLL too.
  if [ ! -f "$dir/kernel_paths.exe" ]; then
    echo "windows: $dir/kernel_paths.exe is not built" >&2
    exit 1
  fi
  paths=$(cd "$dir" && wine kernel_paths.exe | tr -d '\r')
  for path in $paths; do
    echo "windows: $dir, NLMEANS_KERNEL=$path"
    (cd "$dir" && NLMEANS_KERNEL=$path wine golden_tests.exe --gtest_brief=1 &&
       NLMEANS_KERNEL=$path wine dll_host.exe nlmeans.dll)
  done
  wineserver -k || true
  echo "windows: $dir done after $(( $(date +%s) - start )) s"
done
echo "windows: all checks passed in $(( $(date +%s) - start )) s"
