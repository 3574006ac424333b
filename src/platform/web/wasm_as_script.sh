#!/bin/sh
# Writes the WebAssembly file IN as a script that hands it, base64-encoded, to
# the page: sh wasm_as_script.sh IN.wasm OUT.js. Written under a temporary name
# and renamed, so a failed run leaves no partial script behind.
set -eu
tmp="$2.tmp.$$"
trap 'rm -f "$tmp"' EXIT
{
  printf '// tarnwick.wasm as base64, for the page opened from disk.\nvar tarnwickWasmBase64 = "'
  base64 -w 0 "$1"
  printf '";\n'
} >"$tmp"
mv "$tmp" "$2"
trap - EXIT
