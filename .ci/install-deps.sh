#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when they are missing; the other CI
# steps add their own packages as arguments. `--arch A` first adds the foreign architecture A
# (i386 for Wine, arm64 for the cross build) that packages named `name:A` come from.
set -euo pipefail
foreign=()
while [ "${1:-}" = --arch ]; do
  foreign+=("$2")
  shift 2
done
# Asked for this machine's own architecture first: once a foreign one is added, a bare name
# can be ambiguous; packages of architecture "all" answer only to the bare name.
arch=$(dpkg --print-architecture)
installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1:$arch" 2>/dev/null)" = installed ] ||
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}
packages=("$@" cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev
          libpng-dev libjpeg-dev libtiff-dev pkg-config clang-format)
need=()
for pkg in "${packages[@]}"; do
  installed "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  for a in "${foreign[@]}"; do
    dpkg --print-foreign-architectures | grep -qx "$a" || dpkg --add-architecture "$a"
  done
  # Waits for another apt run to let go of its lock instead of failing at once.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
