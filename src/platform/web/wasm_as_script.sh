#!/bin/sh
# Writes the WebAssembly file IN as a script that hands it, base64-encoded, to
# the page in the variable NAME (tarnwickWasmBase64 when not given):
# sh wasm_as_script.sh IN.wasm OUT.js [NAME]. Written under a temporary name
# and renamed, so a failed run leaves no partial script behind.
set -eu
tmp="$2.tmp.$$"
trap 'rm -f "$tmp"' EXIT
{
  printf '// %s as base64, for the page opened from disk.\nvar %s = "' "$(basename "$1")" "${3:-tarnwickWasmBase64}"
  base64 -w 0 "$1"
  printf '";\n'
} >"$tmp"
mv "$tmp" "$2"
trap - EXIT
