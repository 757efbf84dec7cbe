#!/usr/bin/env bash
# Builds the larger comparison inputs from files every Debian machine has, into a cache
# directory, and prints one "NAME<TAB>PATH" line per input it has on stdout.
#
#   bench/inputs.sh [--cache DIR] [--rebuild] [NAME...]
#
# Names (default all):
#   text     English text: the corpus's English files, /usr/share/common-licenses,
#            /usr/share/doc/*/copyright, then the packages' compressed changelogs
#   include  a tar of /usr/include (sorted names, zero times and owners), cut to size
#   lib      the largest x86-64 shared library in /usr/lib/x86_64-linux-gnu that fits
#   logs     log-like and mail-like text: readable logs under /var/log, then dpkg's
#            status, available, file lists and checksum lists
#   icu      ICU's data library (libicudata.so.*), a table-heavy binary
# and two mixes for the speed figures, built only when named:
#   mix      12 MiB: the first 4 MiB of text, then 8 MiB of lib from its second MiB on
#   mix100   100 MiB: text, include, then lib from its second MiB on, cut to 100 MiB
#
# Each input is built once and kept: the sources change when packages come and go, and
# the cached copy keeps later runs comparable (--rebuild builds them anew). Beside each
# NAME.bin lie NAME.sources (the files used, in order) and NAME.sha256. Inputs that this
# machine cannot fill to MIN_MIB are skipped with a note on stderr.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=$ROOT/build/compare-inputs
REBUILD=0
CORPUS=${DROVIK_CORPUS:-$ROOT/../shared/corpus}
CORPUS=$(cd "$CORPUS" 2>/dev/null && pwd || printf '%s' "$CORPUS")
MIN_MIB=8
TEXT_MIB=24
INCLUDE_MIB=48
LIB_MAX_MIB=48
LOGS_MIB=16
ICU_MAX_MIB=100
LIBDIR=/usr/lib/x86_64-linux-gnu
ALL_NAMES=(text include lib logs icu)
MIX_NAMES=(mix mix100)

names=()
while [ $# -gt 0 ]; do
  case $1 in
    --cache) CACHE=$2; shift 2 ;;
    --rebuild) REBUILD=1; shift ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    -*) echo "inputs.sh: unknown option $1" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done
[ ${#names[@]} -gt 0 ] || names=("${ALL_NAMES[@]}")
mkdir -p "$CACHE"
export LC_ALL=C  # one sort order on every machine

note() { echo "inputs: $*" >&2; }

# Writes the files named on stdin (a file, not a pipe that would be cut off early),
# one a line, to OUT until it holds LIMIT bytes, then
# cuts it there. Names ending in .gz are written decompressed. The list of files that
# went in is kept as OUT's .sources.
concat_to() {  # concat_to LIMIT OUT SOURCES
  local limit=$1 out=$2 sources=$3 f size=0
  : >"$out"
  : >"$sources"
  while IFS= read -r f; do
    [ -r "$f" ] || continue
    if [[ $f == *.gz ]]; then
      gzip -dc -- "$f" >>"$out" 2>/dev/null || continue
    else
      cat -- "$f" >>"$out"
    fi
    printf '%s\n' "$f" >>"$sources"
    size=$(stat -c %s "$out")
    [ "$size" -lt "$limit" ] || break
  done
  if [ "$size" -gt "$limit" ]; then truncate -s "$limit" "$out"; fi
}

list_text() {
  local f
  for f in alice29.txt asyoulik.txt lcet10.txt plrabn12.txt; do
    [ -f "$CORPUS/$f" ] && printf '%s\n' "$CORPUS/$f"
  done
  find /usr/share/common-licenses -type f 2>/dev/null | sort
  find /usr/share/doc -mindepth 2 -maxdepth 2 -type f -name copyright 2>/dev/null | sort
  find /usr/share/doc -type f \( -name 'changelog*.gz' -o -name 'NEWS*.gz' \) 2>/dev/null | sort
}

list_logs() {
  # Plain-text logs only: rotated archives and the binary journal are left out.
  find /var/log -type f -size +0 ! -name '*.gz' ! -name '*.xz' ! -path '*/journal/*' \
      2>/dev/null | sort | while IFS= read -r f; do
    if [ -r "$f" ] && grep -Iq . -- "$f" 2>/dev/null; then printf '%s\n' "$f"; fi
  done
  printf '%s\n' /var/lib/dpkg/status /var/lib/dpkg/available
  find /var/lib/dpkg/info -type f -name '*.list' 2>/dev/null | sort
  find /var/lib/dpkg/info -type f -name '*.md5sums' 2>/dev/null | sort
}

# The largest real .so file (links skipped) not above MAX bytes; ICU's data library is
# an input of its own.
largest_lib() {  # largest_lib MAX
  find "$LIBDIR" -maxdepth 1 -type f -name '*.so*' ! -name 'libicudata*' -size -"$1"c \
      -printf '%s %p\n' 2>/dev/null | sort -k1,1nr -k2,2 | head -n 1 | cut -d' ' -f2-
}

build_one() {  # build_one NAME OUT SOURCES
  local name=$1 out=$2 sources=$3 mib=$((1 << 20)) f
  case $name in
    text) list_text >"$out.list"; concat_to $((TEXT_MIB * mib)) "$out" "$sources" <"$out.list"
      rm -f "$out.list" ;;
    logs) list_logs >"$out.list"; concat_to $((LOGS_MIB * mib)) "$out" "$sources" <"$out.list"
      rm -f "$out.list" ;;
    include)
      [ -d /usr/include ] || return 1
      # The tar is longer than the cut; head stops it early, hence the ignored status.
      { tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu \
          -cf - -C /usr include 2>/dev/null || true; } | head -c $((INCLUDE_MIB * mib)) >"$out"
      printf '%s\n' "/usr/include (tar, first $INCLUDE_MIB MiB)" >"$sources" ;;
    lib)
      f=$(largest_lib $((LIB_MAX_MIB * mib + 1)))
      [ -n "$f" ] || return 1
      cp -- "$f" "$out"
      printf '%s\n' "$f" >"$sources" ;;
    icu)
      f=$(find "$LIBDIR" -maxdepth 1 -type f -name 'libicudata.so.*' -printf '%s %p\n' \
          2>/dev/null | sort -k1,1nr -k2,2 | head -n 1 | cut -d' ' -f2-)
      [ -n "$f" ] || return 1
      head -c $((ICU_MAX_MIB * mib)) -- "$f" >"$out"
      printf '%s\n' "$f" >"$sources" ;;
    mix|mix100)
      # Built from the cached inputs they are made of, so both keep the same bytes.
      local parts=(text lib) total=12
      [ "$name" = mix100 ] && parts=(text include lib) && total=100
      "$0" --cache "$CACHE" "${parts[@]}" >/dev/null
      for f in "${parts[@]}"; do [ -s "$CACHE/$f.bin" ] || return 1; done
      : >"$out"
      if [ "$name" = mix ]; then
        head -c $((4 * mib)) -- "$CACHE/text.bin" >>"$out"
      else
        cat -- "$CACHE/text.bin" "$CACHE/include.bin" >>"$out"
      fi
      tail -c +$((mib + 1)) -- "$CACHE/lib.bin" | head -c $((total * mib - $(stat -c %s "$out"))) >>"$out"
      { for f in "${parts[@]}"; do cat -- "$CACHE/$f.sources"; done; } >"$sources"
      [ "$(stat -c %s "$out")" -eq $((total * mib)) ] || return 1 ;;
    *) note "unknown input '$name' (known: ${ALL_NAMES[*]} ${MIX_NAMES[*]})"; return 2 ;;
  esac
}

status=0
for name in "${names[@]}"; do
  out=$CACHE/$name.bin
  sources=$CACHE/$name.sources
  if [ "$REBUILD" = 1 ] || [ ! -s "$out" ] || [ ! -s "$CACHE/$name.sha256" ]; then
    note "building $name"
    rc=0
    build_one "$name" "$out.part" "$sources" || rc=$?
    if [ "$rc" = 2 ]; then status=2; continue; fi
    size=0
    [ -f "$out.part" ] && size=$(stat -c %s "$out.part")
    if [ "$rc" != 0 ] || [ "$size" -lt $((MIN_MIB << 20)) ]; then
      note "skipping $name: this machine gives only $size bytes of it (at least $MIN_MIB MiB wanted)"
      rm -f "$out.part" "$out" "$CACHE/$name.sha256"
      continue
    fi
    mv "$out.part" "$out"
    sha256sum "$out" | cut -d' ' -f1 >"$CACHE/$name.sha256"
  fi
  printf '%s\t%s\n' "$name" "$out"
done
exit "$status"
