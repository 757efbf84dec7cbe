#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined sanitizers), makes seed
# archives from slices of the shared corpus with the freshly built library, replays the
# kept regression inputs and fuzzes every target for the given number of seconds.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#   FUZZ_PARALLEL=1 runs the targets side by side instead of one after another.
#   FUZZ_FORK=N runs N fuzzing processes per target that go on past a finding (libFuzzer
#   fork mode), so that one known crash does not end the search for others.
#
# Targets: fuzz_inner fuzz_container fuzz_decode fuzz_decode2 (model 2's DVKC archives)
# fuzz_cli. Exit status 1 when a target
# found a crash, a leak, a timeout or an out-of-memory; the inputs land in
# build-fuzz/findings/<target>/.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SHARED=${DROVIK_SHARED:-$ROOT/../shared}
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz}
SECS=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(fuzz_inner fuzz_container fuzz_decode fuzz_decode2 fuzz_cli)
JOBS=${FUZZ_BUILD_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDROVIK_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DDROVIK_TESTS=OFF \
  -DDROVIK_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target fuzz_all drovik -j "$JOBS" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# ---- seeds: real archives of small real files ------------------------------------------
SEEDS=$BUILD/seeds
rm -rf "$SEEDS"
mkdir -p "$SEEDS"/{archive,archive2,inner,cli} "$SEEDS/src"
CORPUS=$SHARED/corpus
if [ ! -d "$CORPUS" ]; then
  # Without the shared corpus beside the checkout, seeds come from the repository's own
  # text and from the built program (binary bytes) under the same names.
  echo "fuzz: no shared corpus at $SHARED; seeding from the repository's own files"
  CORPUS=$SEEDS/standin
  mkdir -p "$CORPUS"
  text=$(find "$ROOT/src" -type f | sort)
  for n in alice29.txt urls.10K html lcet10.txt; do
    # shellcheck disable=SC2086
    cat $text $text > "$CORPUS/$n"
  done
  for n in kppkn.gtb fireworks.jpeg geo.protodata paper-100k.pdf; do
    cp "$BUILD/drovik" "$CORPUS/$n"
  done
fi
slice() {  # slice NAME FILE OFFSET LENGTH
  head -c "$(( $3 + $4 ))" "$CORPUS/$2" | tail -c "$4" > "$SEEDS/src/$1"
}
# Slices of a few kilobytes: decoding one costs tens of milliseconds, not seconds.
slice alice2k alice29.txt 20000 2048
slice kppkn1k kppkn.gtb 0 1536
slice jpeg1k fireworks.jpeg 4000 1000
slice geo2k geo.protodata 0 2048
slice urls1k urls.10K 0 1536
slice html1k html 0 1500
slice pdf1k paper-100k.pdf 0 1536
: > "$SEEDS/src/empty"
head -c 300 "$CORPUS/lcet10.txt" > "$SEEDS/src/tiny"
# Small chunks, so that a seed of two kilobytes has many: with the automatic prime
# chunks a seed has cold-started and primed chunks; with the search for the best settings
# four prime chunks (one cold) and the rest decoded in waves from the template; with
# two prime chunks given, no primed ones and the rest in waves.
for f in "$SEEDS"/src/*; do
  b=$(basename "$f")
  for mode in 256.auto 256.best 512.p2; do
    case $mode in
      256.auto) opt=(256 0) ;;
      256.best) opt=(256 0 best) ;;
      512.p2) opt=(512 2) ;;
    esac
    out=$SEEDS/archive/$b.$mode.dvk
    "$BUILD/fuzz/fuzz_seed" "$f" "$out" "${opt[@]}"
    # The inner archive alone (everything after the container header, name and CRCs),
    # and, for one mode, copies relabelled as the older generations, so that their header
    # layouts and arithmetic modes are reached too (the decode target fixes the container
    # CRC). The decode target also gets the best mode's inner archive bare: without a
    # container's CRCs to stop at, a damaged one is decoded to the end.
    relabel=0
    [ "$mode" = 256.auto ] && relabel=1
    python3 - "$out" "$SEEDS/inner/$b.$mode" "$SEEDS/archive/$b.$mode" "$relabel" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
n, = struct.unpack_from('<I', d, 36)
cc, = struct.unpack_from('<I', d, 28)
head, inner = d[:84 + n + 4 * cc], d[84 + n + 4 * cc:]
open(sys.argv[2] + '.dvkb', 'wb').write(inner)
if sys.argv[2].endswith('.256.best'):
    open(sys.argv[3] + '.bare.dvkb', 'wb').write(inner)
if sys.argv[4] == '1':
    for magic in (b'DVKA', b'DVK9', b'DVK8', b'DVK7'):
        old = magic + inner[4:28] + inner[32:] if magic == b'DVK7' else magic + inner[4:]
        open(sys.argv[2] + '.' + magic.decode().lower(), 'wb').write(old)
        h = bytearray(head)
        struct.pack_into('<Q', h, 16, len(old))
        open(sys.argv[3] + '.' + magic.decode().lower() + '.dvk', 'wb').write(bytes(h) + old)
PY
  done
done
# Model 2's archives of the same slices: one chunk (its automatic layout), and chunks of
# 256 bytes, so that a seed has a cold chunk, one from the prime template and the rest
# decoded in waves from the main template; the inner archive also bare.
for f in "$SEEDS"/src/*; do
  b=$(basename "$f")
  for mode in auto 256; do
    chunk=0
    [ "$mode" = 256 ] && chunk=256
    out=$SEEDS/archive2/$b.m2.$mode.dvk
    "$BUILD/fuzz/fuzz_seed" "$f" "$out" "$chunk" 0 model2
    python3 - "$out" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
n, = struct.unpack_from('<I', d, 36)
cc, = struct.unpack_from('<I', d, 28)
open(sys.argv[1][:-4] + '.bare.dvkc', 'wb').write(d[84 + n + 4 * cc:])
PY
  done
done
# Model 2 codes cold chunks in halves in chunks of 1 MiB and more of other data than text:
# two chunks of 16-byte records; and the tests' model-2 archives of earlier layouts.
python3 - "$SEEDS/records.bin" <<'PY'
import struct, sys
out = bytearray()
i = 0
while len(out) < 2 << 20:
    out += struct.pack('<IHH', i, i * 7919 % 1000, i % 97) + bytes(i * (j + 3) % 251 for j in range(8))
    i += 1
open(sys.argv[1], 'wb').write(bytes(out[:2 << 20]))
PY
"$BUILD/fuzz/fuzz_seed" "$SEEDS/records.bin" "$SEEDS/archive2/records.m2.halves.dvk" 1048576 0 model2
rm -f "$SEEDS/records.bin"
cp "$ROOT"/tests/codec/data/model2-*.dvk "$SEEDS/archive2/"
# Archives of several members, of both generations (container versions 2 and 4): three
# pieces of each slice coded on their own in 256-byte chunks, joined as the members of one
# archive, so that a seed reaches the checks of a member's place and the decoding of the
# members after the first.
mkdir -p "$SEEDS/pieces"
for f in "$SEEDS"/src/*; do
  b=$(basename "$f")
  size=$(stat -c %s "$f")
  [ "$size" -ge 3 ] || continue
  piece=$(( (size + 2) / 3 ))
  for gen in m1 m2; do
    args=()
    for k in 0 1 2; do
      dir=$SEEDS/pieces/$k
      mkdir -p "$dir"
      # The same file name in each, as the stored name of every member.
      tail -c +"$(( k * piece + 1 ))" "$f" | head -c "$piece" > "$dir/$b"
      model=()
      [ "$gen" = m2 ] && model=(model2)
      "$BUILD/fuzz/fuzz_seed" "$dir/$b" "$dir/$b.$gen.dvk" 256 0 "${model[@]}"
      args+=("$dir/$b" "$dir/$b.$gen.dvk")
    done
    out=$SEEDS/archive/$b.members.dvk
    [ "$gen" = m2 ] && out=$SEEDS/archive2/$b.m2.members.dvk
    python3 "$ROOT/fuzz/join_members.py" "$out" "${args[@]}"
  done
done
# Argument vectors, words separated by NUL bytes.
i=0
while IFS= read -r line; do
  printf '%s' "$line" | tr ' ' '\0' > "$SEEDS/cli/argv$i"
  i=$((i + 1))
done <<'ARGS'
compress in.txt out.dvk --chunk 4096 --threads 2
c in.txt --prime-chunks=16 -o out.dvk -f --quiet
decompress a.dvk --output=b --force --progress
x a.dvk --verbose --cpu
test a.dvk --gpu
l a.dvk --auto
info a.dvk --theme Ember
benchmark in.txt --chunk=262144 --force-legacy-cpu
c in.txt --model 2 --chunk=4194304 -o out.dvk
--theme
--help
--version
t --chunk -5 a
ARGS

seed_dirs() {  # seed_dirs TARGET: sets seeds to the target's seed directories
  case $1 in
    fuzz_inner) seeds=("$SEEDS/inner") ;;
    fuzz_cli) seeds=("$SEEDS/cli") ;;
    fuzz_decode2) seeds=("$SEEDS/archive2") ;;
    fuzz_container) seeds=("$SEEDS/archive" "$SEEDS/archive2") ;;
    *) seeds=("$SEEDS/archive") ;;
  esac
}

# ---- runs -------------------------------------------------------------------------------
run_target() {
  local t=$1 corpus=$BUILD/corpus/$1 found=$BUILD/findings/$1 log=$BUILD/logs/$1.log
  # Findings of this run only; inputs worth keeping go to fuzz/regress/<target>/.
  rm -rf "$found"
  mkdir -p "$corpus" "$found" "$BUILD/logs"
  local dict=(-dict="$ROOT/fuzz/archive.dict")
  [ "$t" = fuzz_cli ] && dict=(-dict="$ROOT/fuzz/fuzz_cli.dict")
  local rc=0 regress_note=""
  # Kept inputs of earlier findings must still pass; a failing one is reported and the
  # target is fuzzed all the same.
  local regress=$ROOT/fuzz/regress/$t
  if [ -d "$regress" ] && [ -n "$(ls -A "$regress")" ]; then
    if ! "$BUILD/fuzz/$t" -runs=1 "$regress"/* >"$BUILD/logs/$t.regress.log" 2>&1; then
      rc=1
      regress_note=" REGRESSION INPUT FAILS ($BUILD/logs/$t.regress.log)"
    fi
  fi
  local fork=()
  [ -n "${FUZZ_FORK:-}" ] && fork=(-fork="$FUZZ_FORK" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  local frc=0 seeds
  seed_dirs "$t"
  "$BUILD/fuzz/$t" "$corpus" "${seeds[@]}" "${dict[@]}" "${fork[@]}" -max_total_time="$SECS" \
    -timeout=25 -rss_limit_mb=2560 -max_len=65536 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$found/" >"$log" 2>&1 || frc=$?
  # Fork mode exits 0 even after ignored findings: count what it left behind.
  if [ $frc -eq 0 ] && [ -n "$(ls -A "$found")" ]; then frc=1; fi
  if [ $frc -ne 0 ]; then rc=1; fi
  local execs cov ft corp
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  corp=$(ls "$corpus" | wc -l)
  printf '%-15s %4ss  execs %-9s cov %-6s ft %-6s corpus %-5s %s%s\n' "$t" "$SECS" \
    "${execs:-?}" "${cov:-?}" "${ft:-?}" "$corp" \
    "$([ $frc -eq 0 ] && echo clean || echo "FINDING (see $found, $log)")" "$regress_note"
  return $rc
}

status=0
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  pids=()
  for t in "${TARGETS[@]}"; do run_target "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
else
  for t in "${TARGETS[@]}"; do run_target "$t" || status=1; done
fi
exit $status
