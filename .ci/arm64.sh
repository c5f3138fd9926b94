#!/usr/bin/env bash
# 64-bit Arm Linux: cross-builds the libraries, the command and the tests (preset arm64),
# runs every test under qemu-aarch64, then the kernel-path suites on every path the
# emulated CPU runs, and checks that the command writes the bytes of the x86 build (build/,
# from the README test command) on photographs. Runs as root on a fresh Debian 12 machine
# and installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
jobs=$(nproc)
if [ "$jobs" -gt 12 ]; then jobs=12; fi

# The arm64 libraries come from Debian's multiarch packages; they must be the same version
# as their amd64 twins, so installing them may upgrade those (to the same release).
packages=(g++-aarch64-linux-gnu qemu-user libpng-dev:arm64 libjpeg-dev:arm64 libtiff-dev:arm64 zlib1g-dev:arm64
          libgtest-dev:arm64 python3-skimage)
bash .ci/install-deps.sh --arch arm64 "${packages[@]}"
echo "arm64: tools ready after $(( $(date +%s) - start )) s"

build=build-arm64
cmake --preset arm64 >/dev/null
cmake --build "$build" -j "$jobs"
echo "arm64: built after $(( $(date +%s) - start )) s"

# A test that hangs under the emulator (as every threaded one did with the wrong libc) fails
# after 10 minutes instead of holding CI.
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 |
  grep -Ev '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#)'
echo "arm64: all tests passed after $(( $(date +%s) - start )) s"

NLMEANS_BUILD_DIR=$build bash .ci/kernel-paths.sh
echo "arm64: kernel paths passed after $(( $(date +%s) - start )) s"

# The command on photographs (colour PNG, colour JPEG, grey PNG; the filter's defaults and
# forced windows; PNG and JPEG output): the bytes of the x86 build, on every Arm path.
emulator=$(bash .ci/emulator.sh "$build")
photos=$(dirname "$(dpkg -L python3-skimage | grep '/data/astronaut\.png$')")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cases=("astronaut.png out.png" "astronaut.png out.png --sigma 25 --template 7 --search 21"
       "astronaut.png out.jpg --sigma 15" "rocket.jpg out.png" "brick.png out.png --sigma 20")
arm_paths=$($emulator "$build/kernel_paths" | grep -vx straightforward)
for c in "${cases[@]}"; do
  read -r input output options <<<"$c"
  # shellcheck disable=SC2086 # options are words
  build/nlmeans -q $options "$photos/$input" "$tmp/x86-$output"
  expected=$(sha256sum <"$tmp/x86-$output")
  for path in $arm_paths; do
    # shellcheck disable=SC2086
    NLMEANS_KERNEL=$path timeout 600 $emulator "$build/nlmeans" -q $options "$photos/$input" "$tmp/arm-$output"
    if [ "$(sha256sum <"$tmp/arm-$output")" != "$expected" ]; then
      echo "arm64: $input $options, NLMEANS_KERNEL=$path: not the x86 bytes" >&2
      exit 1
    fi
  done
  echo "arm64: $input -> $output $options: the x86 bytes on $(echo $arm_paths)"
done

echo "arm64: all checks passed in $(( $(date +%s) - start )) s"
