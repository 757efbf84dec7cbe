#!/usr/bin/env bash
# Installs drovik into a temporary prefix and uses it the way another project would:
#   - the installed tree holds the program, the header, libdrovik.a, libdrovik.so* and
#     the pkg-config and CMake package files;
#   - tests/install/consumer.c builds and runs through pkg-config and through
#     find_package(drovik) from a C-only project, against the installed shared library and
#     against libdrovik.a (checked with ldd); the README's pkg-config lines are the ones run;
#   - tests/install/own_names.c, a C program with its own walk_stream, crc32_of, ... (names
#     of functions inside the library), links against libdrovik.a and runs;
#   - libdrovik.so exports exactly the functions of include/drovik.h and nothing else of
#     ours (instantiations of the standard library's own templates may come along);
#   - libdrovik.a defines, besides those functions, only names inside drovik:: and the
#     standard library's template instances, so nothing in it can meet a user's own name.
#
#   scripts/install_check.sh
#
# Builds in build-install (INSTALL_CHECK_BUILD moves it) without tests or benchmarks;
# INSTALL_CHECK_JOBS sets the build parallelism (default: cores, at most 8);
# INSTALL_CHECK_KEEP=1 keeps the temporary prefix and consumer builds for a look.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${INSTALL_CHECK_BUILD:-$ROOT/build-install}
CORES=$(nproc)
JOBS=${INSTALL_CHECK_JOBS:-$(( CORES > 8 ? 8 : CORES ))}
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
for f in "$PREFIX/bin/drovik" "$PREFIX/bin/dvk" "$PREFIX/bin/undvk" "$PREFIX/bin/dvkcat" \
         "$PREFIX/share/man/man1/drovik.1" "$PREFIX/share/man/man1/dvk.1" \
         "$PREFIX/share/man/man1/undvk.1" "$PREFIX/share/man/man1/dvkcat.1" \
         "$PREFIX/share/bash-completion/completions/drovik" \
         "$PREFIX/share/bash-completion/completions/dvk" \
         "$PREFIX/share/bash-completion/completions/undvk" \
         "$PREFIX/share/bash-completion/completions/dvkcat" \
         "$PREFIX/include/drovik.h" "$LIBDIR/libdrovik.a" \
         "$LIBDIR/libdrovik.so" "$LIBDIR/libdrovik.so.${VERSION%%.*}" "$LIBDIR/libdrovik.so.$VERSION" \
         "$LIBDIR/cmake/drovik/drovikConfig.cmake" \
         "$LIBDIR/cmake/drovik/drovikConfigVersion.cmake" \
         "$LIBDIR/cmake/drovik/drovikTargets.cmake"; do
  [ -e "$f" ] || fail "not installed: ${f#"$PREFIX"/}"
done
if [ "$failures" -eq 0 ]; then
  pass "installed: bin/{drovik,dvk,undvk,dvkcat}, share/man/man1/{drovik,dvk,undvk,dvkcat}.1, share/bash-completion/completions/{drovik,dvk,undvk,dvkcat}, include/drovik.h, ${LIBDIR#"$PREFIX"/}/{libdrovik.a,libdrovik.so*,pkgconfig/drovik.pc,cmake/drovik/*}"
fi
"$PREFIX/bin/drovik" --version >/dev/null 2>&1 || fail "the installed drovik --version fails"
[ "$(printf 'round trip' | "$PREFIX/bin/dvk" | "$PREFIX/bin/undvk")" = "round trip" ] ||
  fail "the installed dvk | undvk does not round-trip"
printf 'cat me' | "$PREFIX/bin/dvk" >"$WORK/cat.dvk"
[ "$(cd "$WORK" && "$PREFIX/bin/dvkcat" cat.dvk)" = "cat me" ] && [ -e "$WORK/cat.dvk" ] ||
  fail "the installed dvkcat does not write the archive's contents to standard output"

echo "== the Python package, imported from the prefix"
# Built when Python's headers are there (DROVIK_PYTHON): the installed package must import
# from the prefix alone (PYTHONPATH, never the system's Python) and round-trip.
if grep -q '^DROVIK_PYTHON:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  python_ext=$(find "$PREFIX" -name '_drovik*.so' -path '*/drovik/*' | head -1)
  if [ -z "$python_ext" ]; then
    fail "DROVIK_PYTHON is on but no drovik/_drovik*.so is installed"
  else
    python_dir=$(dirname "$(dirname "$python_ext")")
    if out=$(cd "$WORK" && PYTHONPATH="$python_dir" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys, drovik
assert drovik.__file__.startswith(sys.argv[1]), drovik.__file__
data = b"installed package " * 1000
archive = drovik.compress(data, name="x")
assert drovik.decompress(archive) == data and drovik.info(archive).name == "x"
print("import drovik", drovik.__version__, "ok")' "$PREFIX" 2>&1); then
      pass "${python_dir#"$PREFIX"/}: $out"
    else
      fail "the installed Python package: $out"
    fi
  fi
else
  echo "skip: the Python package is not built here (Debian: python3-dev)"
fi

# A consumer must print "ok" and load the installed shared library (shared) or none at
# all (static), never another copy.
run_consumer() {  # run_consumer HOW shared|static PROGRAM
  local how=$1 link=$2 program=$3 resolved out
  # ldd's line for it: "libdrovik.so.0 => /path/libdrovik.so.0 (0x...)" or "... => not found"
  resolved=$(ldd "$program" 2>/dev/null | awk '$1 ~ /^libdrovik\.so/ { $1 = $1; print }') || true
  if [ "$link" = shared ] &&
     [ "$(readlink -f "$(echo "$resolved" | awk '{ print $3 }')")" != "$(readlink -f "$LIBDIR/libdrovik.so.$VERSION")" ]; then
    fail "$how: loads '${resolved:-no libdrovik}' instead of $LIBDIR/libdrovik.so.$VERSION"; return
  fi
  if [ "$link" = static ] && [ -n "$resolved" ]; then
    fail "$how: a static link that needs $resolved"; return
  fi
  if out=$("$program" 2>&1) && [[ "$out" == *ok ]]; then
    pass "$how: $out"
  else
    fail "$how: $out"
  fi
}
c_flags=(-std=c99 -Wall -Wextra -Werror)

echo "== consumer through pkg-config, as the README links it"
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig"
pc_version=$(pkg-config --modversion drovik)
[ "$pc_version" = "$VERSION" ] || fail "pkg-config --modversion drovik gives '$pc_version'"
# What a static link needs beyond libdrovik.a comes from Libs.private (--static).
pc_private=$(pkg-config --libs --static drovik)
for flag in -lstdc++ -lm; do
  [[ " $pc_private " == *" $flag "* ]] || fail "pkg-config --libs --static drovik lacks $flag: $pc_private"
done
[[ " $pc_private " =~ \ -(l)?pthread\  ]] ||
  fail "pkg-config --libs --static drovik lacks -pthread or -lpthread: $pc_private"
# The README's link lines (indented, starting with cc, using pkg-config) with app.c being
# the consumer; a line with --static must not need libdrovik.so.
mapfile -t readme_links < <(sed -n 's/^    \(cc .*pkg-config.*\)$/\1/p' "$ROOT/README.md")
[ "${#readme_links[@]}" -ge 2 ] ||
  fail "the README shows ${#readme_links[@]} pkg-config link line(s), not a shared and a static one"
n=0
for line in "${readme_links[@]}"; do
  n=$((n + 1))
  for program in consumer own_names; do
    [ "$program" = own_names ] && [[ "$line" != *--static* ]] && continue
    exe="$WORK/readme-$n-$program"
    app=$(printf '%q ' "$ROOT/tests/install/$program.c" "${c_flags[@]}" -o "$exe")
    command="${line%%app.c*}$app${line#*app.c}"
    if [[ "$line" == *--static* ]]; then link=static; else
      link=shared; command+=" $(printf '%q' "-Wl,-rpath,$LIBDIR")"
    fi
    if (cd "$WORK" && eval "$command") >"$exe.log" 2>&1; then
      run_consumer "README: $line ($program.c)" "$link" "$exe"
    else
      fail "README: $line does not build $program.c:"; sed 's/^/  /' "$exe.log" | head -20
    fi
  done
done

echo "== consumer through find_package(drovik), from a project in C alone"
if cmake -S "$ROOT/tests/install" -B "$WORK/consumer-cmake" -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_PREFIX_PATH="$PREFIX" >"$WORK/consumer-cmake.log" 2>&1 &&
   cmake --build "$WORK/consumer-cmake" >>"$WORK/consumer-cmake.log" 2>&1; then
  # A C++ compiler in the consumer project would hide a missing C++ runtime.
  if grep -q '^CMAKE_CXX_COMPILER:' "$WORK/consumer-cmake/CMakeCache.txt"; then
    fail "tests/install enables C++, so it does not show that a C project links drovik::drovik_static"
  fi
  run_consumer "find_package, drovik::drovik" shared "$WORK/consumer-cmake/consumer"
  run_consumer "find_package, drovik::drovik_static" static "$WORK/consumer-cmake/consumer_static"
  run_consumer "find_package, drovik::drovik_static, own_names.c" static "$WORK/consumer-cmake/own_names"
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

echo "== names libdrovik.a defines"
# A program linking libdrovik.a meets every name the archive defines. Allowed: the functions
# of include/drovik.h, names inside drovik:: (with their typeinfo, vtables, guard variables,
# thunks and local statics), the standard library's template instances, and the exception
# tables' DW.ref words. Every name a symbol spells, down to its template arguments and
# parameter types, must start in drovik::, std:: or __gnu_cxx::, or be a type of the header
# or of the language; anything else (walk_stream, crc32_of(...), typeinfo for Sha256,
# std::vector<Sha256>, a drovik_ function the header does not declare) is reported.
foreign_names() {  # stdin: symbol names; stdout: the foreign ones, demangled
  local names
  names=$(mktemp "$WORK/names.XXXXXX")
  cat >"$names"
  sed 's/^DW\.ref\.//' "$names" | c++filt | paste "$names" - |
    awk -F '\t' -v declared="$WORK/declared" -v header="$ROOT/include/drovik.h" '
      BEGIN {
        while ((getline name < declared) > 0) api[name] = 1
        # Types the header declares may appear in the parameters of drovik:: functions.
        while ((getline line < header) > 0)
          while (match(line, /drovik_[a-z_0-9]+/)) {
            known[substr(line, RSTART, RLENGTH)] = 1
            line = substr(line, RSTART + RLENGTH)
          }
        n = split("std __gnu_cxx drovik void bool char wchar_t char8_t char16_t char32_t " \
                  "short int long signed unsigned float double __int128 __float128 _Complex " \
                  "const volatile __restrict restrict decltype auto true false new delete " \
                  "lambda unnamed type anonymous namespace abi cxx11 __va_list_tag", w, " ")
        for (i = 1; i <= n; ++i) known[w[i]] = 1
      }
      ($1 in api) || $1 == "DW.ref.__gxx_personality_v0" { next }
      {
        text = $2
        sub(/^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|guard variable for|TLS init function for|TLS wrapper function for|non-virtual thunk to|virtual thunk to|covariant return thunk to|reference temporary #[0-9]+ for) /, "", text)
        gsub(/-in-/, ", ", text)
        rest = text
        while (match(rest, /[A-Za-z_][A-Za-z_0-9]*/)) {
          word = substr(rest, RSTART, RLENGTH)
          before = substr(rest, 1, RSTART - 1)
          rest = substr(rest, RSTART + RLENGTH)
          # A name after :: belongs to the one before it; one after a digit is a suffix (4ul).
          if (before ~ /::~?$/ || before ~ /[0-9]$/) continue
          if (!(word in known)) { print $2; next }
        }
      }'
  rm -f "$names"
}
# The filter must catch what it is for, and pass what it must pass.
foreign_probe=$(printf '%s\n' walk_stream _Z8crc32_ofPKhmj _ZTI6Sha256 _ZNSt6vectorI6Sha256SaIS0_EED2Ev \
  drovik_undeclared _Znwm _ZN6drovik3runEP6Config _ZN6drovik8crc32_ofEPKhmj \
  _ZNSt6vectorIhSaIhEE17_M_default_appendEm DW.ref.__gxx_personality_v0 "$(head -1 "$WORK/declared")" |
  foreign_names | tr '\n' '|')
if [ "$foreign_probe" != "walk_stream|crc32_of(unsigned char const*, unsigned long, unsigned int)|typeinfo for Sha256|std::vector<Sha256, std::allocator<Sha256> >::~vector()|drovik_undeclared|operator new(unsigned long)|drovik::run(Config*)|" ]; then
  fail "the foreign-name filter reads its probe as '$foreign_probe'"
fi
nm -g --defined-only "$LIBDIR/libdrovik.a" | awk 'NF == 3 { print $3 }' | sort -u >"$WORK/archive-names"
nm -g --defined-only "$LIBDIR/libdrovik.a" | awk 'NF == 3 && $2 == "T" { print $3 }' |
  grep -Fx -f "$WORK/declared" | sort -u >"$WORK/archive-api" || true
foreign_names <"$WORK/archive-names" | sort -u >"$WORK/foreign"
if [ ! -s "$WORK/archive-names" ]; then
  fail "nm finds no defined name in libdrovik.a"
elif ! cmp -s "$WORK/declared" "$WORK/archive-api"; then
  fail "libdrovik.a lacks functions of include/drovik.h: $(comm -23 "$WORK/declared" "$WORK/archive-api" | tr '\n' ' ')"
elif [ -s "$WORK/foreign" ]; then
  fail "libdrovik.a defines $(wc -l <"$WORK/foreign") name(s) outside drovik:: and the header:"
  head -40 "$WORK/foreign" | sed 's/^/  /'
else
  pass "libdrovik.a defines $(wc -l <"$WORK/archive-names") names: the $(wc -l <"$WORK/declared") functions of include/drovik.h, names in drovik:: and standard-library instances"
fi

echo "== what the library asks of its host"
# The library reads no environment and changes no process-wide allocator setting: getenv
# belongs to the programs, mallopt to nobody.
for lib in "$LIBDIR/libdrovik.a" "$LIBDIR/libdrovik.so"; do
  case $lib in *.so) nm_flags=(-D -u) ;; *) nm_flags=(-u) ;; esac
  undefined=$(nm "${nm_flags[@]}" "$lib" 2>/dev/null | awk '{ print $NF }' | sed 's/@.*//' | sort -u)
  host=$(echo "$undefined" | grep -Ex 'getenv|secure_getenv|mallopt|setenv|putenv|unsetenv' | tr '\n' ' ' || true)
  if [ -n "$host" ]; then
    fail "${lib##*/} uses $host"
  else
    pass "${lib##*/} uses no getenv, setenv or mallopt"
  fi
done
for program in drovik dvk; do
  # The symbols first, then the search: grep -q ending the pipe early would fail it.
  imports=$(nm -D -u "$PREFIX/bin/$program" 2>/dev/null || true)
  grep -qw getenv <<<"$imports" ||
    fail "the installed $program does not read its environment (no getenv)"
done

if [ "$failures" -ne 0 ]; then
  echo "install_check: $failures failure(s)"
  exit 1
fi
echo "install_check: all passed"
