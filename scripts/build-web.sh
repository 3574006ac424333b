#!/bin/sh
# Builds the web player with Debian's emscripten into build-web/: index.html
# with its script and style, tarnwick.js, tarnwick.wasm and tarnwick-wasm.js
# (the same WebAssembly as a script, for the page opened from disk); the
# viewer's module, tarnwick-view.js, tarnwick-view.wasm and
# tarnwick-view-wasm.js; the tool's worker with its module, tarnwick-tool.js and tarnwick-tool.wasm, and
# fflate.js, the zip and deflate library it uses (from the npm registry, the
# version pinned here); and prints the sizes. Serve the folder with any static file server, e.g.
#   python3 -m http.server -d build-web --bind 127.0.0.1 8000
# The tool's module quantises deep-colour pictures with libimagequant compiled
# from Debian's source of the version the command line links (fetched once
# into the cache folder, checked against the SHA-256 below).
# Environment:
#   TARNWICK_WERROR=ON   warnings are errors (scripts/test.sh builds so)
#   JOBS                 parallel jobs (default 6)
#   TARNWICK_CACHE       where downloaded sources are kept (default
#                        $XDG_CACHE_HOME/tarnwick or ~/.cache/tarnwick)
set -eu
cd "$(dirname "$0")/.."

# libimagequant as Debian 12 builds libimagequant0 2.17.0-1: the upstream
# tarball with no patches (the package's debian/ holds none). The hash is the
# one the package's .dsc (its signed source description) gives for it.
liq_version=2.17.0
liq_debian=1
liq_sha256=9f6cc50182be4d2ece75118aa0b0fd3e9bbad06e94fd6b9eb3a4c08129c2dd26
liq_pool=http://deb.debian.org/debian/pool/main/libi/libimagequant
cache=${TARNWICK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick}
liq_src=$cache/libimagequant-$liq_version
if [ ! -f "$liq_src/.verified" ]; then
  # Fetched, checked and unpacked in a folder of this run's own, then moved
  # into place whole: a build beside this one never sees half a source.
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/.fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  curl -fsS --retry 3 -o "$work/source.tar.gz" "$liq_pool/libimagequant_$liq_version.orig.tar.gz"
  if ! echo "$liq_sha256  $work/source.tar.gz" | sha256sum -c --quiet -; then
    echo "build-web.sh: $liq_pool/libimagequant_$liq_version.orig.tar.gz is not Debian's libimagequant" \
      "$liq_version (its SHA-256 differs)" >&2
    exit 1
  fi
  tar -xzf "$work/source.tar.gz" -C "$work"
  touch "$work/libimagequant-$liq_version/.verified"
  [ -f "$liq_src/.verified" ] || rm -rf "$liq_src"
  # A build beside this one may have put its copy there meanwhile: it stays.
  mv -T "$work/libimagequant-$liq_version" "$liq_src" 2>/dev/null || [ -f "$liq_src/.verified" ]
  rm -rf "$work"
  trap - EXIT
fi
linked=$(dpkg-query -W -f='${Version}' libimagequant0 2>/dev/null || true)
if [ -n "$linked" ] && [ "$linked" != "$liq_version-$liq_debian" ]; then
  echo "build-web.sh: warning: the command line links libimagequant $linked, the page has $liq_version-$liq_debian;" \
    "their GIFs of deep-colour files may differ" >&2
fi
# emscripten runs its JavaScript tools on the machine's Node.js; a Node.js that
# is not Debian's own does not look where Debian keeps their modules.
NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
export NODE_PATH
out=$(pwd)/build-web
emcmake cmake -S . -B build-web/cmake -DCMAKE_BUILD_TYPE=MinSizeRel -DTARNWICK_WEB_OUT="$out" \
  -DTARNWICK_WERROR="${TARNWICK_WERROR:-OFF}" -DTARNWICK_IMAGEQUANT_SOURCE="$liq_src" \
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
cp "$liq_src/COPYRIGHT" "$out/libimagequant.COPYRIGHT"
for f in tarnwick.wasm tarnwick.js tarnwick-view.wasm tarnwick-view.js tarnwick-tool.wasm tarnwick-tool.js tarnwick-tool-worker.js fflate.js; do
  printf '%s: %s bytes, %s gzipped\n' "$f" "$(wc -c <"$out/$f")" "$(gzip -9 -c "$out/$f" | wc -c)"
done
