#!/bin/sh
# Builds the libFuzzer targets (build-fuzz, Clang) and runs each for a fixed
# time on a scratch copy of the committed seed corpus, so the corpus in the
# repository never grows. Fails on any finding (crash, leak, sanitizer report,
# timeout, memory blow-up); the input that caused it is kept and named.
#   FUZZ_SECONDS          time per target (default 60)
#   FUZZ_PICTURE_SECONDS  time for each of make's picture readers (default 30:
#                         small readers over libraries fuzzed on their own)
#                         and for fuzz_view (the viewer over the scan that
#                         fuzz_scan fuzzes for FUZZ_SECONDS)
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
picture_seconds=${FUZZ_PICTURE_SECONDS:-30}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
CXX=${CXX:-clang++} cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON \
  -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF -DTARNWICK_PLAYER=OFF -DTARNWICK_TOOL=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_frame fuzz_file fuzz_flc_frame fuzz_make fuzz_scan fuzz_view \
  fuzz_make_gif fuzz_make_png fuzz_worst_case
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-fuzz.XXXXXX")
status=0
# fuzz_scan reads the whole files of the file corpus, as tarnwick-tool does;
# fuzz_view the same files through the viewer's reading path.
for target in frame file flc_frame make scan view make_gif make_png; do
  seeds=$target
  case $target in scan|view) seeds="file" ;; esac
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/findings"
  cp fuzz/corpus/$seeds/* "$scratch/$target/corpus/"
  # The FLIC dictionary for the FLIC targets; the pictures' have none.
  case $target in
    make_gif|make_png) time=$picture_seconds; dict= ;;
    view) time=$picture_seconds; dict=-dict=fuzz/fli.dict ;;
    *) time=$seconds; dict=-dict=fuzz/fli.dict ;;
  esac
  echo "fuzz_$target: ${time}s"
  if ! build-fuzz/fuzz/fuzz_$target $dict -max_total_time="$time" -timeout=2 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$scratch/$target/findings/" \
      "$scratch/$target/corpus" >"$scratch/$target/log" 2>&1; then
    status=1
    tail -n 60 "$scratch/$target/log"
    echo "fuzz_$target found a fault; inputs in $scratch/$target/findings:"
    ls -l "$scratch/$target/findings"
  else
    grep -E '^(stat::|Done)' "$scratch/$target/log" || true
  fi
done
# The worst frame record the project knows of, timed.
build-fuzz/fuzz/fuzz_worst_case || status=1
[ "$status" -eq 0 ] && rm -rf "$scratch"
exit "$status"
