#!/usr/bin/env bash
# Every C and C++ file as .clang-format wants it (a dry run: nothing is changed).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "format: clean"
