#!/bin/sh
# The code passes the repository's .clang-format and .clang-tidy.
#   sh scripts/lint.sh [BUILD_DIR]   (a configured build with compile_commands.json)
# The web player's and web tool's own sources are checked against build-web/cmake (made by
# scripts/build-web.sh) with emscripten's target and headers, when it exists.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
files=$(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror $files
sources=$(git ls-files 'src/*.cpp' 'tools/*.cpp' ':!src/platform/web/*' ':!src/web_main.cpp' ':!src/web_view.cpp' ':!tools/web_tool.cpp')
web_sources=$(git ls-files 'src/platform/web/*.cpp' 'src/web_main.cpp' 'src/web_view.cpp' 'tools/web_tool.cpp')
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# clang-tidy is slow: one process per file, several at a time.
printf '%s\n' $sources | xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null >/tmp/tarnwick-tidy.$$ || {
  cat /tmp/tarnwick-tidy.$$
  rm -f /tmp/tarnwick-tidy.$$
  exit 1
}
rm -f /tmp/tarnwick-tidy.$$
if [ -f build-web/cmake/compile_commands.json ]; then
  # em++ adds the target and its system headers itself; clang-tidy is told.
  # Under that target clang-tidy 14 takes the zero-filled video memory that
  # machine.h declares for a dynamic initialisation, in every file.
  sysroot=$(em-config CACHE 2>/dev/null || echo /usr/share/emscripten/cache)/sysroot
  clang-tidy -p build-web/cmake --quiet --checks=-bugprone-dynamic-static-initializers \
    --extra-arg=--target=wasm32-unknown-emscripten --extra-arg=--sysroot="$sysroot" \
    --extra-arg=-DEMSCRIPTEN --extra-arg=-Xclang --extra-arg=-iwithsysroot/include/SDL \
    --extra-arg=-Xclang --extra-arg=-iwithsysroot/include/compat $web_sources 2>/dev/null \
    >/tmp/tarnwick-tidy.$$ || {
    cat /tmp/tarnwick-tidy.$$
    rm -f /tmp/tarnwick-tidy.$$
    exit 1
  }
  rm -f /tmp/tarnwick-tidy.$$
else
  echo "lint: build-web/cmake not configured, the web player's sources were not checked by clang-tidy"
fi
echo "lint: clang-format and clang-tidy clean"
