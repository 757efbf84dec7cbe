#!/usr/bin/env bash
# Builds and runs the test suite under the sanitizers:
#   asan  every test but the deliberate long-file ones, address + undefined-behaviour
#         sanitizers (build-asan)
#   tsan  the multi-threaded tests (the thread toolkit, priming, waves, incremental
#         training, parallel builds and runs, the thread/schedule determinism test, the
#         cancellation poller and the stop a damaged chunk raises),
#         thread sanitizer (build-tsan)
#
#   scripts/sanitize.sh [asan|tsan|all]      (default all)
#
# Sized for a 2-core machine: the thread-sanitizer build makes only the programs it
# runs. ASAN_BUILD and TSAN_BUILD move the build directories; SANITIZE_JOBS sets the build and test parallelism (default: cores, at most 8).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WHAT=${1:-all}
CORES=$(nproc)
JOBS=${SANITIZE_JOBS:-$(( CORES > 8 ? 8 : CORES ))}
ASAN_DIR=${ASAN_BUILD:-$ROOT/build-asan}
TSAN_DIR=${TSAN_BUILD:-$ROOT/build-tsan}
TSAN_TESTS='^Threads\.|Prim|Wave|Incremental|Parallel|LocalTemplates|SameArchiveWhateverTheThreads|CancelPoller|DecodeBomb'
# The long-file tests code tens of MiB: minutes each under a sanitizer on two cores.
# The filter and local-template pipeline test is left to the address run for the same
# reason; its threads are those of the wave and priming tests. SANITIZE_EXCLUDE=''
# runs everything.
EXCLUDE=${SANITIZE_EXCLUDE-'^LongFile\.'}
TSAN_EXCLUDE=${SANITIZE_EXCLUDE-'^LongFile\.|MachineCodeTakesTheFilterAndLocalTemplates'}
asan_skip=()
tsan_skip=()
if [ -n "$EXCLUDE" ]; then asan_skip=(-E "$EXCLUDE"); fi
if [ -n "$TSAN_EXCLUDE" ]; then tsan_skip=(-E "$TSAN_EXCLUDE"); fi

configure() {  # configure DIR SANITIZERS
  cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDROVIK_SANITIZE="$2" \
    -DDROVIK_BENCH=OFF >/dev/null
}

status=0
if [ "$WHAT" = asan ] || [ "$WHAT" = all ]; then
  echo "== address + undefined-behaviour sanitizers: every test${EXCLUDE:+ but $EXCLUDE}"
  configure "$ASAN_DIR" address,undefined
  cmake --build "$ASAN_DIR" -j "$JOBS"
  # A run's tracked allocations report exhausted memory (by result or as a backend
  # failure), so malloc must be allowed to fail.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$ASAN_DIR" -j "$JOBS" --timeout 1200 --output-on-failure \
      "${asan_skip[@]}" || status=1
fi
if [ "$WHAT" = tsan ] || [ "$WHAT" = all ]; then
  echo "== thread sanitizer: multi-threaded tests ($TSAN_TESTS)"
  configure "$TSAN_DIR" thread
  cmake --build "$TSAN_DIR" -j "$JOBS" --target drovik test_common test_prime test_codec
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$TSAN_DIR" -j "$JOBS" --timeout 1200 --output-on-failure \
      -R "$TSAN_TESTS" "${tsan_skip[@]}" || status=1
fi
exit $status
