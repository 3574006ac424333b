#!/bin/sh
# Builds the web player with Debian's emscripten into build-web/: index.html
# with its script and style, tarnwick.js, tarnwick.wasm and tarnwick-wasm.js
# (the same WebAssembly as a script, for the page opened from disk), and
# prints the sizes. Serve the folder with any static file server, e.g.
#   python3 -m http.server -d build-web --bind 127.0.0.1 8000
# Environment:
#   TARNWICK_WERROR=ON   warnings are errors (scripts/test.sh builds so)
#   JOBS                 parallel jobs (default 6)
set -eu
cd "$(dirname "$0")/.."
# emscripten runs its JavaScript tools on the machine's Node.js; a Node.js that
# is not Debian's own does not look where Debian keeps their modules.
NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
export NODE_PATH
out=$(pwd)/build-web
emcmake cmake -S . -B build-web/cmake -DCMAKE_BUILD_TYPE=MinSizeRel -DTARNWICK_WEB_OUT="$out" \
  -DTARNWICK_WERROR="${TARNWICK_WERROR:-OFF}" \
  -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF -DTARNWICK_PLAYER=OFF -DTARNWICK_TOOL=OFF >/dev/null
cmake --build build-web/cmake -j "${JOBS:-6}"
for f in tarnwick.wasm tarnwick.js; do
  printf '%s: %s bytes, %s gzipped\n' "$f" "$(wc -c <"$out/$f")" "$(gzip -9 -c "$out/$f" | wc -c)"
done
