#!/usr/bin/env bash
# Size and compression speed of dvk's presets -0 .. -9 on a few files, the figures behind
# the preset table in man/dvk.1. Prints "FILE<TAB>BYTES<TAB>PRESET<TAB>ARCHIVE<TAB>SECONDS".
#
#   bench/dvk_presets.sh [DVK] FILE...
set -euo pipefail
DVK=${DVK:-$(cd "$(dirname "$0")/.." && pwd)/build/dvk}
PRESETS=${PRESETS:-"0 1 2 3 4 5 6 7 8 9"}
for f in "$@"; do
  bytes=$(stat -c %s "$f")
  for p in $PRESETS; do
    t0=$(date +%s.%N)
    size=$("$DVK" -$p -c "$f" | wc -c)
    t1=$(date +%s.%N)
    printf '%s\t%s\t-%s\t%s\t%.2f\n' "$(basename "$f")" "$bytes" "$p" "$size" "$(echo "$t1 - $t0" | bc)"
  done
done
