#!/usr/bin/env bash
# The README's quick start and Python lines, run as written in a fresh copy of the tracked
# files, with a HOME of their own and the PATH of this machine: its first python3 is not
# Debian's (pyenv), which is the case the Python lines must survive. Then the installed
# command must be where the README says, with its man page.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash .ci/install-deps.sh python3-dev python3-venv python3-numpy python3-pybind11 pybind11-dev \
  python3-skbuild man-db

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/tree"
git ls-files -z | xargs -0 cp --parents -t "$work/tree"

# The body of the first ```sh block of the README section titled $1.
block() {
  awk -v title="## $1" '
    $0 == title { inside = 1; next }
    inside && /^## / { exit }
    inside && /^```sh$/ { code = 1; next }
    code && /^```$/ { exit }
    code { print }
  ' "$root/README.md"
}

run() {
  local section=$1 script
  script=$(block "$section")
  [ -n "$script" ] || { echo "readme-test: no sh block under '## $section'" >&2; exit 1; }
  echo "readme-test: $section (python3 on PATH: $(command -v python3))"
  (cd "$work/tree" && HOME="$work/home" bash -euo pipefail -c "$script") >"$work/$section.log" 2>&1 ||
    { tail -n 40 "$work/$section.log"; echo "readme-test: the '$section' lines failed" >&2; exit 1; }
}

run "Quick start"
installed="$work/home/.local/bin/nlmeans"
[ -x "$installed" ] || { echo "readme-test: no $installed after the quick start" >&2; exit 1; }
"$installed" --version
MANPATH="$work/home/.local/share/man" man -w nlmeans >/dev/null ||
  { echo "readme-test: man nlmeans finds no page in ~/.local/share/man" >&2; exit 1; }

run "Python"
tail -n 1 "$work/Python.log"

# An interpreter without scikit-build (this machine's pyenv python3) gets the build's own
# words: what is missing and the Debian package or pip requirement that brings it.
if ! python3 -c "import skbuild" 2>/dev/null; then
  python3 -m venv --system-site-packages "$work/other"
  if (cd "$work/tree" && "$work/other/bin/pip" install --no-build-isolation --no-index .) \
      >"$work/other.log" 2>&1; then
    echo "readme-test: a build without scikit-build succeeded" >&2; exit 1
  fi
  grep -q "needs scikit-build.*python3-skbuild.*scikit-build>=0.13" "$work/other.log" ||
    { tail -n 20 "$work/other.log"; echo "readme-test: the missing package is not named" >&2; exit 1; }
  echo "readme-test: without scikit-build the build says: $(grep -o 'nlmeans: building.*' "$work/other.log" | head -1)"
fi
echo "readme-test: passed"
