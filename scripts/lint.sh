#!/bin/sh
# The code passes the repository's .clang-format and .clang-tidy.
#   sh scripts/lint.sh [BUILD_DIR]   (a configured build with compile_commands.json)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
files=$(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror $files
sources=$(git ls-files 'src/*.cpp' 'tools/*.cpp')
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# clang-tidy is slow: one process per file, several at a time.
printf '%s\n' $sources | xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null >/tmp/tarnwick-tidy.$$ || {
  cat /tmp/tarnwick-tidy.$$
  rm -f /tmp/tarnwick-tidy.$$
  exit 1
}
rm -f /tmp/tarnwick-tidy.$$
echo "lint: clang-format and clang-tidy clean"
