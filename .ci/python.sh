#!/usr/bin/env bash
# The Python package as a user installs it: pip into a new virtual environment that sees
# the system's numpy and build backend, then the Python tests against that installed
# package, run from outside the source tree. The tests that compare with the command use
# build/nlmeans (built here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

python=${PYTHON:-}
if [ -z "$python" ]; then
  for candidate in /usr/bin/python3 python3; do
    if "$candidate" -c "import skbuild, pybind11, numpy, pytest" 2>/dev/null; then
      python=$candidate
      break
    fi
  done
fi
if [ -z "$python" ]; then
  echo "python.sh: needs a Python 3 with scikit-build, pybind11, numpy and pytest" \
       "(Debian: python3-skbuild python3-pybind11 python3-numpy python3-pytest python3-venv)" >&2
  exit 1
fi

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
NLMEANS_CLI="$root/build/nlmeans" "$tmp/venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
