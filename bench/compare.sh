#!/usr/bin/env bash
# Runs drovik and the established compressors installed here on the same inputs, checks
# every round trip, and writes a Markdown table (one row per input and tool setting, then
# the totals per setting) and a chart of compression ratio against compression and
# decompression speed, one point per setting (totals over the inputs).
#
#   bench/compare.sh [--quick] [--inputs LIST] [--settings LIST] [--threads N]
#                    [--out DIR] [--cache DIR] [--drovik PATH] [--kanzi PATH] [--install]
#
#   --quick          the corpus only (same as --inputs corpus)
#   --inputs LIST    comma-separated, from: corpus text include lib logs icu (default
#                    all); all but corpus are built and cached by bench/inputs.sh
#   --settings LIST  comma-separated setting ids (default all that are installed):
#                    drovik drovik-best drovik-m2 drovik-m2-t1 xz xz-mt zstd zstd-mt bzip2
#                    zpaq-m4 zpaq-m5 zpaq-m5-1m kanzi-l8 kanzi-l9
#   --threads N      drovik's --threads for compression and decompression, -TN for the
#                    multi-threaded xz and zstd settings and Kanzi's -j (default: all
#                    cores, -T0)
#   --out DIR        where compare.md, compare.svg and the raw TSV files go
#                    (default build/compare)
#   --cache DIR      where the larger inputs are kept (default build/compare-inputs)
#   --drovik PATH    the drovik program (default build/drovik)
#   --kanzi PATH     the Kanzi program (default $KANZI, else ../shared/peers/kanzi beside
#                    the repository); its settings are skipped with a note when it is absent
#   --install        as root, apt-get the missing peers (xz-utils zstd bzip2 zpaq) and
#                    the plotter (gnuplot-nox) first; without it nothing is installed
#
# drovik --best is measured when the program offers it (its --help names it). zpaq runs
# with its own default thread count (all cores), as users get it; Kanzi with its default
# block size (its unit of parallelism). Exit status: 0 when every round trip held, 1 when
# one failed, 2 on a usage error.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
HERE=$ROOT/bench
DROVIK=$ROOT/build/drovik
OUT=$ROOT/build/compare
CACHE=$ROOT/build/compare-inputs
CORPUS=${DROVIK_CORPUS:-$ROOT/../shared/corpus}
INPUTS=corpus,text,include,lib,logs,icu
SETTINGS=
THREADS=
KANZI=${KANZI:-$ROOT/../shared/peers/kanzi}
INSTALL=0
ALL_SETTINGS=(drovik drovik-best drovik-m2 drovik-m2-t1 xz xz-mt zstd zstd-mt bzip2 zpaq-m4 zpaq-m5
  zpaq-m5-1m kanzi-l8 kanzi-l9)

usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }  # the header comment
die() { echo "compare: $*" >&2; exit 2; }
note() { echo "compare: $*" >&2; }

while [ $# -gt 0 ]; do
  case $1 in
    --quick) INPUTS=corpus; shift ;;
    --inputs) [ $# -ge 2 ] || die "--inputs needs a list"; INPUTS=$2; shift 2 ;;
    --settings) [ $# -ge 2 ] || die "--settings needs a list"; SETTINGS=$2; shift 2 ;;
    --threads) [ $# -ge 2 ] || die "--threads needs a number"; THREADS=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || die "--out needs a directory"; OUT=$2; shift 2 ;;
    --cache) [ $# -ge 2 ] || die "--cache needs a directory"; CACHE=$2; shift 2 ;;
    --drovik) [ $# -ge 2 ] || die "--drovik needs a path"; DROVIK=$2; shift 2 ;;
    --kanzi) [ $# -ge 2 ] || die "--kanzi needs a path"; KANZI=$2; shift 2 ;;
    --install) INSTALL=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument '$1'" ;;
  esac
done
if [ -n "$THREADS" ]; then
  [[ $THREADS =~ ^[1-9][0-9]*$ ]] || die "--threads wants a positive number, not '$THREADS'"
fi
[ -x "$DROVIK" ] || die "no drovik program at $DROVIK (build it: cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j8)"
DROVIK=$(cd "$(dirname "$DROVIK")" && pwd)/$(basename "$DROVIK")
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
export LC_ALL=C

# ---- tools ------------------------------------------------------------------------

have() {  # Kanzi is not packaged: it is the program at $KANZI or nothing
  if [ "$1" = kanzi ]; then [ -x "$KANZI" ]; else command -v "$1" >/dev/null 2>&1; fi
}

if [ "$INSTALL" = 1 ]; then
  missing=()
  have xz || missing+=(xz-utils)
  have zstd || missing+=(zstd)
  have bzip2 || missing+=(bzip2)
  have zpaq || missing+=(zpaq)
  have gnuplot || missing+=(gnuplot-nox)
  if [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" = 0 ] || die "--install needs root to apt-get ${missing[*]}"
    note "installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
fi

# The last commit that changed the program's sources (later ones touch only scripts and
# documents), plus a mark when the work tree has changes of its own there.
COMMIT=$(git -C "$ROOT" log -1 --format=%h -- src include cmake CMakeLists.txt 2>/dev/null || true)
if [ -n "$COMMIT" ] && ! git -C "$ROOT" diff --quiet HEAD -- src include cmake CMakeLists.txt 2>/dev/null; then
  COMMIT="$COMMIT + local changes"
fi
HAS_BEST=0
if "$DROVIK" --help 2>&1 | grep -q -- --best; then HAS_BEST=1; fi
HAS_MODEL2=0
if "$DROVIK" --help 2>&1 | grep -q -- --model; then HAS_MODEL2=1; fi
NPROC=$(nproc)
MT=${THREADS:-0}                 # -T value of the multi-threaded xz and zstd settings
DROVIK_THREADS=${THREADS:-$NPROC}
KANZI_THREADS=${THREADS:-$NPROC}

tool_of() {  # the program a setting needs
  case $1 in
    drovik|drovik-best|drovik-m2|drovik-m2-t1) echo drovik ;;
    xz|xz-mt) echo xz ;;
    zstd|zstd-mt) echo zstd ;;
    bzip2) echo bzip2 ;;
    zpaq-m4|zpaq-m5|zpaq-m5-1m) echo zpaq ;;
    kanzi-l8|kanzi-l9) echo kanzi ;;
    *) return 1 ;;
  esac
}

label_of() {
  case $1 in
    drovik) echo "drovik" ;;
    drovik-best) echo "drovik --best" ;;
    drovik-m2) echo "drovik --model 2" ;;
    drovik-m2-t1) echo "drovik --model 2 --threads 1" ;;
    xz) echo "xz -9e -T1" ;;
    xz-mt) echo "xz -9e -T$MT" ;;
    zstd) echo "zstd -19 --long=27" ;;
    zstd-mt) echo "zstd -19 --long=27 -T$MT" ;;
    bzip2) echo "bzip2 -9" ;;
    zpaq-m4) echo "zpaq -m4" ;;
    zpaq-m5) echo "zpaq -m5" ;;
    zpaq-m5-1m) echo "zpaq -m50 -t15 (1 MiB blocks)" ;;
    kanzi-l8) echo "kanzi -l 8 -j $KANZI_THREADS" ;;
    kanzi-l9) echo "kanzi -l 9 -j $KANZI_THREADS" ;;
  esac
}

family_of() {  # the chart's colour per program
  case $(tool_of "$1") in
    drovik) echo 1 ;; xz) echo 2 ;; zstd) echo 3 ;; bzip2) echo 4 ;; zpaq) echo 5 ;; kanzi) echo 6 ;;
  esac
}

wanted=()
if [ -n "$SETTINGS" ]; then
  IFS=, read -r -a wanted <<<"$SETTINGS"
  for s in "${wanted[@]}"; do tool_of "$s" >/dev/null || die "unknown setting '$s' (known: ${ALL_SETTINGS[*]})"; done
else
  wanted=("${ALL_SETTINGS[@]}")
fi
run_settings=()
not_installed=()
for s in "${wanted[@]}"; do
  t=$(tool_of "$s")
  if [ "$s" = drovik-best ] && [ "$HAS_BEST" = 0 ]; then continue; fi
  if [[ $s == drovik-m2* ]] && [ "$HAS_MODEL2" = 0 ]; then continue; fi
  if [ "$t" != drovik ] && ! have "$t"; then
    [[ " ${not_installed[*]} " == *" $t "* ]] || not_installed+=("$t")
    continue
  fi
  run_settings+=("$s")
done
[ ${#run_settings[@]} -gt 0 ] || die "no setting to run"
if [ ${#not_installed[@]} -gt 0 ]; then
  note "not installed, so not measured: ${not_installed[*]} (--install adds them; Kanzi is found by --kanzi or \$KANZI, never installed)"
fi
if have kanzi; then KANZI=$(cd "$(dirname "$KANZI")" && pwd)/$(basename "$KANZI"); fi

version_of() {  # the first version-looking word a program prints about itself
  local text
  case $1 in
    xz) text=$(xz --version 2>&1 | head -n 1) ;;
    zstd) text=$(zstd -V 2>&1) ;;
    bzip2) text=$(bzip2 --help 2>&1 | head -n 1) ;;
    zpaq) text=$(zpaq 2>&1 | head -n 1 || true) ;;
    kanzi) text=$("$KANZI" --help 2>&1 | grep -m1 Kanzi || true) ;;
  esac
  grep -o '[0-9][0-9]*\.[0-9][0-9.]*' <<<"$text" | head -n 1 || echo '?'
}

# ---- inputs -----------------------------------------------------------------------

input_names=()   # display name per input file
input_paths=()
input_groups=()  # corpus or large
large=()
IFS=, read -r -a requested <<<"$INPUTS"
for name in "${requested[@]}"; do
  case $name in
    corpus)
      [ -d "$CORPUS" ] || die "no corpus at $CORPUS"
      CORPUS=$(cd "$CORPUS" && pwd)
      while IFS= read -r f; do
        input_names+=("$(basename "$f")"); input_paths+=("$f"); input_groups+=(corpus)
      done < <(find "$CORPUS" -maxdepth 1 -type f ! -name README.md ! -name SHA256SUMS | sort)
      ;;
    text|include|lib|logs|icu) large+=("$name") ;;
    *) die "unknown input '$name' (known: corpus text include lib logs icu)" ;;
  esac
done
if [ ${#large[@]} -gt 0 ]; then
  while IFS=$'\t' read -r name path; do
    input_names+=("$name"); input_paths+=("$path"); input_groups+=(large)
  done < <("$HERE/inputs.sh" --cache "$CACHE" "${large[@]}")
fi
[ ${#input_paths[@]} -gt 0 ] || die "no input to run"

# ---- one measurement ----------------------------------------------------------------

WORK=$(mktemp -d "${TMPDIR:-/tmp}/drovik-compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
ERR=$WORK/err.log

# Every setting compresses IN into $WORK/c/ and restores it into $WORK/d/; ARCHIVE and
# BACK name the two files. zpaq keeps the name it was given, so it archives a copy
# called "in" from inside its own directory (the copy is made before the clock starts).
prepare() {  # prepare SETTING IN
  rm -rf "$WORK/c" "$WORK/d"
  mkdir -p "$WORK/c" "$WORK/d"
  case $1 in
    zpaq-*) cp -- "$2" "$WORK/c/in"; ARCHIVE=$WORK/c/in.zpaq; BACK=$WORK/d/in ;;
    *) ARCHIVE=$WORK/c/archive; BACK=$WORK/d/back ;;
  esac
}

compress() {  # compress SETTING IN
  case $1 in
    drovik) "$DROVIK" compress "$2" "$ARCHIVE" --quiet --threads "$DROVIK_THREADS" ;;
    drovik-best) "$DROVIK" compress "$2" "$ARCHIVE" --best --quiet --threads "$DROVIK_THREADS" ;;
    drovik-m2) "$DROVIK" compress "$2" "$ARCHIVE" --model 2 --quiet --threads "$DROVIK_THREADS" ;;
    drovik-m2-t1) "$DROVIK" compress "$2" "$ARCHIVE" --model 2 --quiet --threads 1 ;;
    xz) xz -9e -T1 -c -- "$2" >"$ARCHIVE" ;;
    xz-mt) xz -9e -T"$MT" -c -- "$2" >"$ARCHIVE" ;;
    zstd) zstd -q -19 --long=27 -c -- "$2" >"$ARCHIVE" ;;
    zstd-mt) zstd -q -19 --long=27 -T"$MT" -c -- "$2" >"$ARCHIVE" ;;
    bzip2) bzip2 -9 -c -- "$2" >"$ARCHIVE" ;;
    zpaq-m4) (cd "$WORK/c" && zpaq a in.zpaq in -m4 >/dev/null) ;;
    zpaq-m5) (cd "$WORK/c" && zpaq a in.zpaq in -m5 >/dev/null) ;;
    zpaq-m5-1m) (cd "$WORK/c" && zpaq a in.zpaq in -m50 -t15 >/dev/null) ;;
    kanzi-l8) "$KANZI" -c -l 8 -j "$KANZI_THREADS" -v 0 -f -i "$2" -o "$ARCHIVE" ;;
    kanzi-l9) "$KANZI" -c -l 9 -j "$KANZI_THREADS" -v 0 -f -i "$2" -o "$ARCHIVE" ;;
  esac
}

decompress() {  # decompress SETTING
  case $1 in
    drovik|drovik-best|drovik-m2) "$DROVIK" decompress "$ARCHIVE" "$BACK" --quiet -f --threads "$DROVIK_THREADS" ;;
    drovik-m2-t1) "$DROVIK" decompress "$ARCHIVE" "$BACK" --quiet -f --threads 1 ;;
    xz) xz -d -T1 -c -- "$ARCHIVE" >"$BACK" ;;
    xz-mt) xz -d -T"$MT" -c -- "$ARCHIVE" >"$BACK" ;;
    zstd|zstd-mt) zstd -q -d --long=27 -c -- "$ARCHIVE" >"$BACK" ;;
    bzip2) bzip2 -d -c -- "$ARCHIVE" >"$BACK" ;;
    zpaq-*) (cd "$WORK/d" && zpaq x "$ARCHIVE" >/dev/null) ;;
    kanzi-*) "$KANZI" -d -j "$KANZI_THREADS" -v 0 -f -i "$ARCHIVE" -o "$BACK" ;;
  esac
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }

RESULTS=$OUT/results.tsv
printf '#group\tinput\tsetting\tlabel\tbytes\tcompressed\tcompress_s\tdecompress_s\tstatus\n' >"$RESULTS"
failures=0
loadavg() { cut -d' ' -f1-3 /proc/loadavg | sed 's| |/|g'; }
LOAD_START=$(loadavg)
note "${#input_paths[@]} inputs x ${#run_settings[@]} settings: ${run_settings[*]}"

for i in "${!input_paths[@]}"; do
  in=${input_paths[$i]}
  bytes=$(stat -c %s "$in")
  for s in "${run_settings[@]}"; do
    prepare "$s" "$in"
    status=ok; cbytes=0; ct=0; dt=0
    t0=$(now)
    if compress "$s" "$in" 2>"$ERR"; then
      t1=$(now)
      ct=$(elapsed "$t0" "$t1")
      cbytes=$(stat -c %s "$ARCHIVE")
      t0=$(now)
      if decompress "$s" 2>"$ERR"; then
        t1=$(now)
        dt=$(elapsed "$t0" "$t1")
        cmp -s -- "$in" "$BACK" || status=differs
      else
        status=decompress-failed
      fi
    else
      status=compress-failed
    fi
    if [ "$status" != ok ]; then
      failures=$((failures + 1))
      note "$(label_of "$s") on ${input_names[$i]}: $status"
      [ -s "$ERR" ] && tail -n 5 "$ERR" >&2
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "${input_groups[$i]}" "${input_names[$i]}" \
      "$s" "$(label_of "$s")" "$bytes" "$cbytes" "$ct" "$dt" "$status" >>"$RESULTS"
    printf '%-16s %-28s %12s -> %12s  %8.2fs %8.2fs  %s\n' "${input_names[$i]}" \
      "$(label_of "$s")" "$bytes" "$cbytes" "$ct" "$dt" "$status" >&2
  done
done
LOAD_END=$(loadavg)

# ---- the table ----------------------------------------------------------------------

MODEL=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//' || true)
MEM=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
DROVIK_VERSION=$("$DROVIK" --version 2>&1 | head -n 1 | sed 's/ (.*//' || true)
peers=()
for t in xz zstd bzip2 zpaq kanzi; do
  for s in "${run_settings[@]}"; do
    if [ "$(tool_of "$s")" = "$t" ]; then peers+=("$t $(version_of "$t")"); break; fi
  done
done
mt_note=
if [[ " ${run_settings[*]} " =~ \ (xz|zstd)-mt\  ]]; then
  mt_note="\`-T0\` (all cores)"
  [ "$MT" = 0 ] || mt_note="\`-T$MT\`"
  mt_note+=", though xz cuts its input into blocks of three dictionaries (192 MiB at -9), so on smaller inputs it runs one thread, and zstd -19 --long=27 splits none of these inputs either (compare the speeds)"
fi
zpaq_note=
[[ " ${run_settings[*]} " != *" zpaq-"* ]] || zpaq_note=" zpaq runs with its default thread count (all cores), as it comes."
kanzi_note=
[[ " ${run_settings[*]} " != *" kanzi-"* ]] ||
  kanzi_note=" Kanzi runs with its default block size (32 MiB at level 9), its unit of parallelism, so inputs under a block run on one thread whatever \`-j\` says."
peer_list=$(printf '%s, ' "${peers[@]}")
peer_list=${peer_list%, }
best_note="\`--best\` measured"
[ "$HAS_BEST" = 1 ] || best_note="this build has no \`--best\`, so only the default is measured"
args=()
case $INPUTS in
  corpus,text,include,lib,logs,icu) ;;
  corpus) args+=(--quick) ;;
  *) args+=(--inputs "$INPUTS") ;;
esac
[ -z "$THREADS" ] || args+=(--threads "$THREADS")
[ -z "$SETTINGS" ] || args+=(--settings "$SETTINGS")

input_list=$(
  for name in "${large[@]}"; do
    [ -f "$CACHE/$name.bin" ] || continue
    # shellcheck disable=SC2016 # the backquotes are Markdown
    printf -- '- `%s`: %s bytes, sha256 %s…, from %s\n' "$name" "$(stat -c %s "$CACHE/$name.bin")" \
      "$(head -c 12 "$CACHE/$name.sha256")" "$(
        n=$(wc -l <"$CACHE/$name.sources")
        if [ "$n" -le 2 ]; then paste -sd' ' "$CACHE/$name.sources"
        else printf '%s files, %s … %s' "$n" "$(head -n 1 "$CACHE/$name.sources")" "$(tail -n 1 "$CACHE/$name.sources")"; fi)"
  done)

TABLE=$OUT/compare.md
TOTALS=$OUT/totals.tsv
{
  echo "# drovik and established compressors"
  echo
  echo "- Machine: $NPROC cores (nproc), ${MODEL:-unknown CPU}, $MEM. **Shared and noisy**: other jobs ran throughout (load average over 1/5/15 minutes $LOAD_START at the start, $LOAD_END at the end), so speeds are rough; sizes and ratios are exact."
  echo "- Timing: **one run of each command**, wall clock (\`date +%s.%N\`) including process start-up, which dominates on the small corpus files. Every round trip is checked with \`cmp\`."
  if [[ " ${run_settings[*]} " == *" drovik"[\ -]* ]]; then
    echo "- ${DROVIK_VERSION:-drovik} (sources at commit ${COMMIT:-unknown}) with \`--threads $DROVIK_THREADS\` for compression and decompression; $best_note."
  fi
  echo "- Peers: ${peer_list:-none}.${mt_note:+ Multi-threaded xz and zstd: $mt_note.}${zpaq_note}${kanzi_note}${not_installed[*]:+ Not installed, so not measured: ${not_installed[*]}.}"
  echo "- ratio = bytes / compressed bytes; **vs xz -9e** = compressed size from \`xz -9e -T1\` / this compressed size (above 1: smaller than xz). Speeds are MiB/s of the original bytes."
  if [ ${#large[@]} -gt 0 ]; then
    echo "- Inputs: the files of the corpus, each coded alone, and the larger inputs built by \`bench/inputs.sh\`:"
    printf '%s\n' "$input_list" | sed 's/^/  /'
  else
    echo "- Inputs: the files of the corpus, each coded alone."
  fi
  echo "- Made by \`bench/compare.sh${args[*]:+ ${args[*]}}\` on $(date -u +%Y-%m-%d)."
  echo
} >"$TABLE.head"

awk -F'\t' -v totals="$TOTALS" -v order="${run_settings[*]}" '
  function mibs(b, t) { if (t < 1e-6) t = 1e-6; v = b / 1048576 / t; return v < 10 ? sprintf("%.2f", v) : sprintf("%.1f", v) }
  function ratio(b, c) { return c > 0 ? sprintf("%.3f", b / c) : "–" }
  function vs(xzc, c) { return (xzc > 0 && c > 0) ? sprintf("%.3f", xzc / c) : "–" }
  function row(name, label, b, c, ct, dt, xzc, st) {
    if (st != "ok") { printf "| %s | %s | %d | %s | – | – | – | – |\n", name, label, b, st; return }
    printf "| %s | %s | %d | %d | %s | %s | %s | %s |\n", name, label, b, c, ratio(b, c), mibs(b, ct), mibs(b, dt), vs(xzc, c)
  }
  /^#/ { next }
  {
    g = $1; n = $2; s = $3; label[s] = $4
    if (!(n in seen)) { seen[n] = 1; names[++nn] = n; group[n] = g }
    key = n SUBSEP s
    B[key] = $5; C[key] = $6; CT[key] = $7; DT[key] = $8; ST[key] = $9
    if (g == "corpus") { cb[s] += $5; cc[s] += $6; cct[s] += $7; cdt[s] += $8; if ($9 != "ok") cbad[s]++; ncorpus[s]++ }
    tb[s] += $5; tc[s] += $6; tct[s] += $7; tdt[s] += $8; if ($9 != "ok") tbad[s]++
  }
  END {
    ns = split(order, S, " ")
    hdr = "| input | tool / setting | bytes | compressed | ratio | compress MiB/s | decompress MiB/s | vs xz -9e |\n|---|---|--:|--:|--:|--:|--:|--:|"
    print "## Totals per setting (all inputs below)\n"
    print "| tool / setting | bytes | compressed | ratio | compress MiB/s | decompress MiB/s | vs xz -9e |"
    print "|---|--:|--:|--:|--:|--:|--:|"
    printf "#label\tsetting\tratio\tcompress_MiBs\tdecompress_MiBs\n" > totals
    for (k = 1; k <= ns; k++) {
      s = S[k]
      bad = tbad[s] ? sprintf(" (%d failed)", tbad[s]) : ""
      printf "| %s%s | %d | %d | %s | %s | %s | %s |\n", label[s], bad, tb[s], tc[s], ratio(tb[s], tc[s]), mibs(tb[s], tct[s]), mibs(tb[s], tdt[s]), tbad["xz"] ? "–" : vs(tc["xz"], tc[s])
      if (!tbad[s]) printf "%s\t%s\t%.6f\t%.6f\t%.6f\n", label[s], s, tb[s] / tc[s], tb[s] / 1048576 / (tct[s] > 1e-6 ? tct[s] : 1e-6), tb[s] / 1048576 / (tdt[s] > 1e-6 ? tdt[s] : 1e-6) > totals
    }
    print "\n## Per input\n"
    print hdr
    for (i = 1; i <= nn; i++) {
      n = names[i]
      for (k = 1; k <= ns; k++) {
        s = S[k]; key = n SUBSEP s
        row("`" n "`", label[s], B[key], C[key], CT[key], DT[key], ST[n SUBSEP "xz"] == "ok" ? C[n SUBSEP "xz"] : 0, ST[key])
      }
      # After the last corpus file: the corpus as a whole.
      if (group[n] == "corpus" && (i == nn || group[names[i + 1]] != "corpus")) {
        for (k = 1; k <= ns; k++) {
          s = S[k]
          row("**corpus (" ncorpus[s] " files)**", label[s], cb[s], cc[s], cct[s], cdt[s], cbad["xz"] ? 0 : cc["xz"], cbad[s] ? cbad[s] " failed" : "ok")
        }
      }
    }
  }' "$RESULTS" >"$TABLE.body"

# ---- the chart ----------------------------------------------------------------------

CHART=$OUT/compare.svg
HAVE_CHART=
rm -f "$CHART"  # a chart left from an earlier run would not match this table
if have gnuplot; then
  # One block per setting (gnuplot's index), its first line the legend entry. A
  # program's first setting gets a filled marker, its later ones open markers.
  PLOTDATA=$OUT/totals.gnuplot.tsv
  : >"$PLOTDATA"
  blocks=0 colours='' markers='' seen_families=''
  filled=(7 5 9 13 11 15) open=(6 4 8 12 10 14)  # gnuplot point types per program
  while IFS=$'\t' read -r label s r cs ds; do
    [[ $label == \#* ]] && continue
    printf '"%s"\n%s\t%s\t%s\n\n\n' "$label" "$r" "$cs" "$ds" >>"$PLOTDATA"
    f=$(family_of "$s")
    if [[ " $seen_families " == *" $f "* ]]; then m=${open[$((f - 1))]}; else m=${filled[$((f - 1))]}; fi
    seen_families+=" $f"
    colours+="$f " markers+="$m "
    blocks=$((blocks + 1))
  done <"$TOTALS"
  subtitle="Totals over ${INPUTS//,/, }; $NPROC-core ${MODEL:-machine}, shared and noisy, one run each; drovik --threads $DROVIK_THREADS"
  if [ "$blocks" -gt 0 ] && gnuplot -e "datafile='$PLOTDATA'; outfile='$CHART'; blocks=$blocks; colours='$colours'; markers='$markers'; subtitle='$subtitle'" \
       "$HERE/compare.gp" 2>"$WORK/gnuplot.log"; then
    HAVE_CHART=1
  else
    note "gnuplot failed:"; cat "$WORK/gnuplot.log" >&2
  fi
else
  note "chart skipped: no gnuplot here (--install adds gnuplot-nox)"
fi

{
  cat "$TABLE.head"
  if [ "$HAVE_CHART" ]; then
    echo "![compression ratio against compression and decompression speed](compare.svg)"
  else
    echo "_Chart skipped: gnuplot is not installed (\`bench/compare.sh --install\` adds gnuplot-nox)._"
  fi
  echo
  cat "$TABLE.body"
} >"$TABLE"
rm -f "$TABLE.head" "$TABLE.body"

note "table: $TABLE"
[ -z "$HAVE_CHART" ] || note "chart: $CHART"
if [ "$failures" -gt 0 ]; then
  note "$failures round trip(s) failed"
  exit 1
fi
