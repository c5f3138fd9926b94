#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds a consumer against it with find_package
# and with pkg-config, runs both, and runs the installed command with the build tree moved
# away. Reuses build/ from the README test command.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NLMEANS_BUILD_DIR:-build}
command -v pkg-config >/dev/null || { apt-get install -y -qq --no-install-recommends pkg-config >/dev/null; }
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -d "$work.build" ] && mv "$work.build" "$build"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/nlmeans include/nlmeans.h include/nlmeans_image.h share/man/man1/nlmeans.1 \
         lib/cmake/nlmeans/nlmeansConfig.cmake lib/cmake/nlmeans/nlmeansConfigVersion.cmake \
         lib/pkgconfig/nlmeans.pc lib/pkgconfig/nlmeans-image.pc share/doc/nlmeans/LICENSE; do
  [ -e "$prefix/$f" ] || { echo "install-test: $f not installed" >&2; exit 1; }
done
readelf -d "$prefix/lib/libnlmeans_image.so" | grep -q 'SONAME.*libnlmeans_image.so.1' ||
  { echo "install-test: no SONAME" >&2; exit 1; }

# find_package
cmake -S tests/install/consumer -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$work/consumer/consumer"
"$work/consumer/consumer_static" >/dev/null

# pkg-config
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cc -o "$work/consumer_pc" tests/install/consumer/consumer.c \
   $(pkg-config --cflags --libs nlmeans-image nlmeans) -Wl,-rpath,"$prefix/lib"
"$work/consumer_pc"
# pkg-config --static: a wholly static program from the image library's flags alone.
cc -static -o "$work/denoise_image_static" examples/denoise_image.c \
   $(pkg-config --cflags --static --libs nlmeans-image)
"$work/denoise_image_static" >/dev/null

# The installed command, with the build tree out of the way.
"$build/nlmeans_scene" --width 96 --height 64 --sigma 10 --seed 2 "$work/clean.png" "$work/noisy.png"
mv "$build" "$work.build"
"$prefix/bin/nlmeans" --quiet --compare "$work/clean.png" "$work/noisy.png" "$work/out.png"
"$prefix/bin/nlmeans" --version
mv "$work.build" "$build"
echo "install-test: passed"
