#!/usr/bin/env bash
# Rewrites the seed corpora fuzz/corpus/{decode,band,image_api}/ with the project's own seed maker
# (a plain build in build-seeds/).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-seeds -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DNLMEANS_BUILD_FUZZERS=ON -DNLMEANS_BUILD_TESTS=OFF \
  -DNLMEANS_BUILD_BENCH=OFF >/dev/null
cmake --build build-seeds -j 4 --target make_seeds
rm -rf fuzz/corpus/decode fuzz/corpus/band fuzz/corpus/image_api
build-seeds/make_seeds fuzz/corpus/decode fuzz/corpus/band fuzz/corpus/image_api
find fuzz/corpus -type f | wc -l | xargs echo "seed files:"
