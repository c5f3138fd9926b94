#!/usr/bin/env bash
# Prints the command that runs the programs of build folder $1 (a cross build's emulator,
# as ctest runs them); nothing for a native build.
set -euo pipefail
sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=//p' "$1/CMakeCache.txt" | tr ';' ' '
