#!/bin/sh
# Builds the plain and the sanitizer configurations and runs every test in both.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
for config in build:OFF build-asan:ON; do
  dir=${config%%:*}
  sanitize=${config##*:}
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
done

# Clang builds everything warning-free too (the tests ran above with GCC).
cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-clang -j "$jobs"

# The code passes .clang-format and .clang-tidy.
sh scripts/lint.sh build

# The fuzz targets, about a minute each on a scratch copy of the seed corpus.
sh scripts/fuzz.sh
