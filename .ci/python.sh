#!/usr/bin/env bash
# The Python package as a user installs it: pip into a new virtual environment that sees
# the system's numpy and build backend, then the Python tests against that installed
# package, run from outside the source tree. The tests that compare with the command use
# build/nlmeans (built here when missing). Installs the Debian packages it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash .ci/install-deps.sh python3-dev python3-venv python3-numpy python3-pybind11 pybind11-dev \
  python3-skbuild python3-pytest python3-pil python3-dask python3-distributed
# Debian's interpreter, whose site packages hold what was just installed (PYTHON overrides).
python=${PYTHON:-/usr/bin/python3}

if [ ! -x build/nlmeans ]; then
  cmake --preset default >/dev/null
  cmake --build build -j 4 --target nlmeans_cli
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$python" -m venv --system-site-packages "$tmp/venv"
rm -rf _skbuild
SKBUILD_BUILD_OPTIONS=-j4 "$tmp/venv/bin/pip" install --no-build-isolation --no-index .

cd "$tmp"
installed=$("$tmp/venv/bin/python" -c "import nlmeans; print(nlmeans.__file__)")
case "$installed" in
  "$tmp"/venv/*) echo "python.sh: testing $installed" ;;
  *) echo "python.sh: nlmeans imported from $installed, not from the virtual environment" >&2; exit 1 ;;
esac
# Bounded: the Dask tests start a cluster of worker processes, which must not hang CI.
NLMEANS_CLI="$root/build/nlmeans" timeout --kill-after=30 900 \
  "$tmp/venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
