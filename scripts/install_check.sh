#!/usr/bin/env bash
# Installs drovik into a temporary prefix and uses it the way another project would:
#   - the installed tree holds the program, the header, libdrovik.a, libdrovik.so* and
#     the pkg-config and CMake package files;
#   - tests/install/consumer.c builds and runs once through pkg-config and once through
#     find_package(drovik), each against the installed shared library (checked with ldd);
#   - libdrovik.so exports exactly the functions of include/drovik.h and nothing else of
#     ours (instantiations of the standard library's own templates may come along).
#
#   scripts/install_check.sh
#
# Builds in build-install (INSTALL_CHECK_BUILD moves it) without tests or benchmarks;
# INSTALL_CHECK_KEEP=1 keeps the temporary prefix and consumer builds for a look.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${INSTALL_CHECK_BUILD:-$ROOT/build-install}
CORES=$(nproc)
JOBS=$(( CORES > 8 ? 8 : CORES ))
WORK=$(mktemp -d "${TMPDIR:-/tmp}/drovik-install.XXXXXX")
PREFIX=$WORK/prefix
if [ "${INSTALL_CHECK_KEEP:-0}" = 1 ]; then
  echo "install_check: keeping $WORK"
else
  trap 'rm -rf "$WORK"' EXIT
fi

VERSION=$(sed -n 's/^#define DROVIK_VERSION_STRING "\(.*\)"$/\1/p' "$ROOT/include/drovik.h")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

echo "== build (Release, no tests, no benchmarks) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DDROVIK_TESTS=OFF \
  -DDROVIK_BENCH=OFF -DDROVIK_FUZZ=OFF >"$WORK/configure.log" ||
  { cat "$WORK/configure.log"; exit 1; }
cmake --build "$BUILD" -j"$JOBS" >"$WORK/build.log" 2>&1 || { tail -40 "$WORK/build.log"; exit 1; }

echo "== install into a temporary prefix"
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" ||
  { cat "$WORK/install.log"; exit 1; }
pc_file=$(find "$PREFIX" -name drovik.pc -path '*/pkgconfig/*' | head -1)
if [ -z "$pc_file" ]; then
  echo "FAIL: no drovik.pc installed"; find "$PREFIX"; exit 1
fi
LIBDIR=$(dirname "$(dirname "$pc_file")")
for f in "$PREFIX/bin/drovik" "$PREFIX/bin/dvk" "$PREFIX/bin/undvk" \
         "$PREFIX/share/man/man1/drovik.1" "$PREFIX/share/man/man1/dvk.1" \
         "$PREFIX/share/bash-completion/completions/drovik" \
         "$PREFIX/share/bash-completion/completions/dvk" \
         "$PREFIX/share/bash-completion/completions/undvk" \
         "$PREFIX/include/drovik.h" "$LIBDIR/libdrovik.a" \
         "$LIBDIR/libdrovik.so" "$LIBDIR/libdrovik.so.${VERSION%%.*}" "$LIBDIR/libdrovik.so.$VERSION" \
         "$LIBDIR/cmake/drovik/drovikConfig.cmake" \
         "$LIBDIR/cmake/drovik/drovikConfigVersion.cmake" \
         "$LIBDIR/cmake/drovik/drovikTargets.cmake"; do
  [ -e "$f" ] || fail "not installed: ${f#"$PREFIX"/}"
done
if [ "$failures" -eq 0 ]; then
  pass "installed: bin/{drovik,dvk,undvk}, share/man/man1/{drovik,dvk}.1, share/bash-completion/completions/{drovik,dvk,undvk}, include/drovik.h, ${LIBDIR#"$PREFIX"/}/{libdrovik.a,libdrovik.so*,pkgconfig/drovik.pc,cmake/drovik/*}"
fi
"$PREFIX/bin/drovik" --version >/dev/null 2>&1 || fail "the installed drovik --version fails"
[ "$(printf 'round trip' | "$PREFIX/bin/dvk" | "$PREFIX/bin/undvk")" = "round trip" ] ||
  fail "the installed dvk | undvk does not round-trip"

# A consumer must print "ok" and load the installed shared library (shared) or none at
# all (static), never another copy.
run_consumer() {  # run_consumer HOW shared|static PROGRAM
  local how=$1 link=$2 program=$3 resolved out
  resolved=$(ldd "$program" | awk '$1 ~ /^libdrovik\.so/ { print $3 }')
  if [ "$link" = shared ] &&
     [ "$(readlink -f "$resolved")" != "$(readlink -f "$LIBDIR/libdrovik.so.$VERSION")" ]; then
    fail "$how: loads '${resolved:-no libdrovik}' instead of $LIBDIR/libdrovik.so.$VERSION"; return
  fi
  if [ "$link" = static ] && [ -n "$resolved" ]; then
    fail "$how: a static link that loads $resolved"; return
  fi
  if out=$("$program" 2>&1) && [[ "$out" == *ok ]]; then
    pass "$how: $out"
  else
    fail "$how: $out"
  fi
}
consumer_flags=(-std=c99 -Wall -Wextra -Werror "$ROOT/tests/install/consumer.c")

echo "== consumer through pkg-config"
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig"
pc_version=$(pkg-config --modversion drovik)
[ "$pc_version" = "$VERSION" ] || fail "pkg-config --modversion drovik gives '$pc_version'"
pc_flags=$(pkg-config --cflags --libs drovik)
pc_flags=${pc_flags% }  # pkg-config ends its line with a space
# shellcheck disable=SC2086  # the flags are meant to split into words
if cc "${consumer_flags[@]}" -o "$WORK/consumer-pc" $pc_flags -Wl,-rpath,"$LIBDIR"; then
  run_consumer "pkg-config ($pc_flags)" shared "$WORK/consumer-pc"
else
  fail "the consumer does not build with pkg-config's flags"
fi
# The same link against libdrovik.a needs no more than what Libs.private adds.
pc_static=$(pkg-config --cflags --libs --static drovik)
# shellcheck disable=SC2086
if cc "${consumer_flags[@]}" -o "$WORK/consumer-pc-static" ${pc_static/-ldrovik/-l:libdrovik.a}; then
  run_consumer "pkg-config --static" static "$WORK/consumer-pc-static"
else
  fail "the consumer does not link libdrovik.a with pkg-config --static's flags"
fi

echo "== consumer through find_package(drovik)"
if cmake -S "$ROOT/tests/install" -B "$WORK/consumer-cmake" -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_PREFIX_PATH="$PREFIX" >"$WORK/consumer-cmake.log" 2>&1 &&
   cmake --build "$WORK/consumer-cmake" >>"$WORK/consumer-cmake.log" 2>&1; then
  run_consumer "find_package, drovik::drovik" shared "$WORK/consumer-cmake/consumer"
  run_consumer "find_package, drovik::drovik_static" static "$WORK/consumer-cmake/consumer_static"
else
  cat "$WORK/consumer-cmake.log"
  fail "the consumer does not build through find_package(drovik)"
fi

echo "== exported symbols of libdrovik.so"
# Every defined dynamic symbol must be one of the functions the header declares, and
# every one of those must be there.
readelf --dyn-syms --wide "$LIBDIR/libdrovik.so" |
  awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" { print $8 }' |
  sed 's/@.*//' | sort -u >"$WORK/exported"
sed -n 's/^DROVIK_API [^(]*[ *]\(drovik_[a-z_0-9]*\)(.*/\1/p' "$ROOT/include/drovik.h" |
  sort -u >"$WORK/declared"
if [ ! -s "$WORK/declared" ]; then
  fail "no DROVIK_API function found in include/drovik.h"
elif diff -u "$WORK/declared" "$WORK/exported" >"$WORK/exports.diff"; then
  pass "libdrovik.so exports exactly the $(wc -l <"$WORK/declared") functions of include/drovik.h"
else
  fail "libdrovik.so exports differ from include/drovik.h (- declared only, + exported only):"
  sed -n '4,$p' "$WORK/exports.diff" | grep '^[-+]' | head -30 |
    while read -r line; do echo "  ${line:0:1} $(c++filt "${line:1}")"; done
fi

if [ "$failures" -ne 0 ]; then
  echo "install_check: $failures failure(s)"
  exit 1
fi
echo "install_check: all passed"
