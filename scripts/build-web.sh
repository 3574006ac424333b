#!/bin/sh
# Builds the web player with Debian's emscripten into build-web/: index.html
# with its script and style, tarnwick.js, tarnwick.wasm and tarnwick-wasm.js
# (the same WebAssembly as a script, for the page opened from disk); the
# tool's worker with its module, tarnwick-tool.js and tarnwick-tool.wasm, and
# fflate.js, the zip and deflate library it uses (from the npm registry, the
# version pinned here); and prints the sizes. Serve the folder with any static file server, e.g.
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
fflate=0.8.2
npm_dir=build-web/cmake/npm
if [ ! -f "$npm_dir/node_modules/fflate/package.json" ] ||
  ! grep -q "\"version\": \"$fflate\"" "$npm_dir/node_modules/fflate/package.json"; then
  mkdir -p "$npm_dir"
  npm install --prefix "$npm_dir" --no-save --no-audit --no-fund --no-package-lock --silent "fflate@$fflate"
fi
cp "$npm_dir/node_modules/fflate/umd/index.js" "$out/fflate.js"
cp "$npm_dir/node_modules/fflate/LICENSE" "$out/fflate.LICENSE"
for f in tarnwick.wasm tarnwick.js tarnwick-tool.wasm tarnwick-tool.js tarnwick-tool-worker.js fflate.js; do
  printf '%s: %s bytes, %s gzipped\n' "$f" "$(wc -c <"$out/$f")" "$(gzip -9 -c "$out/$f" | wc -c)"
done
