#!/usr/bin/env bash
# Builds the suite in Debug with the standard library's assertions and runs it: faults
# that an optimised build inlines away (such as two definitions of one name) show here.
# The long-file tests are left out, as in the sanitizer runs. -Og keeps the checks and
# debugging intact while halving the suite's time against -O0 (about 18 minutes on two
# cores unoptimised). The cluster's tests are left out too: they drive Dask over the
# library calls that the member tests already run here, and the release run covers them.
#
#   scripts/debug_check.sh          (DEBUG_BUILD moves the build directory)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DIR=${DEBUG_BUILD:-$ROOT/build-debug}
CORES=$(nproc)
JOBS=$(( CORES > 8 ? 8 : CORES ))
cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDROVIK_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-D_GLIBCXX_ASSERTIONS" -DCMAKE_CXX_FLAGS_DEBUG="-Og -g" \
  -DCMAKE_C_FLAGS_DEBUG="-Og -g" >/dev/null
cmake --build "$DIR" -j "$JOBS"
ctest --test-dir "$DIR" -j "$JOBS" --timeout 1800 --output-on-failure -E '^LongFile\.|^Python\.Cluster$'
