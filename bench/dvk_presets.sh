#!/usr/bin/env bash
# Size, speed and memory of dvk's presets, both ways, the figures behind the preset table
# in man/dvk.1. Every archive is decoded and compared with its input. Prints one line per
# preset and file:
#   PRESET<TAB>FILE<TAB>BYTES<TAB>ARCHIVE<TAB>C_SECONDS<TAB>C_PEAK_KIB<TAB>D_SECONDS<TAB>D_PEAK_KIB
# (seconds of wall clock, peak resident memory of the process), then one total line per
# preset (FILE "total").
#
#   bench/dvk_presets.sh FILE...
#
# Environment: DVK (the program, default build/dvk), PRESETS (default "0 1 2 3 4 5 6 7 8
# 9"), THREADS (dvk's -T, default 0: every core), TMPDIR (where archives go).
set -euo pipefail
DVK=${DVK:-$(cd "$(dirname "$0")/.." && pwd)/build/dvk}
PRESETS=${PRESETS:-"0 1 2 3 4 5 6 7 8 9"}
THREADS=${THREADS:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the command, its stdout to $1; prints "SECONDS PEAK_KIB".
measure() {
  local out=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$out"
  cat "$work/time"
}

for p in $PRESETS; do
  tb=0 ta=0 tc=0 td=0 mc=0 md=0
  for f in "$@"; do
    bytes=$(stat -c %s "$f")
    read -r cs cm < <(measure "$work/a.dvk" "$DVK" "-$p" -T"$THREADS" -c "$f")
    read -r ds dm < <(measure "$work/back" "$DVK" -d -T"$THREADS" -c "$work/a.dvk")
    cmp -s "$f" "$work/back" || { echo "dvk_presets: -$p does not restore $f" >&2; exit 1; }
    size=$(stat -c %s "$work/a.dvk")
    printf -- '-%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$p" "$(basename "$f")" "$bytes" "$size" \
      "$cs" "$cm" "$ds" "$dm"
    tb=$((tb + bytes)) ta=$((ta + size))
    tc=$(echo "$tc + $cs" | bc) td=$(echo "$td + $ds" | bc)
    [ "$cm" -gt "$mc" ] && mc=$cm
    [ "$dm" -gt "$md" ] && md=$dm
  done
  printf -- '-%s\ttotal\t%s\t%s\t%s\t%s\t%s\t%s\n' "$p" "$tb" "$ta" "$tc" "$mc" "$td" "$md"
done
