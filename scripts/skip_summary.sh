#!/usr/bin/env bash
# After ctest: how many tests the last run skipped and why, from CTest's log, so that a
# green run with skips reads as what it is (ctest itself says "100% tests passed").
#
#   scripts/skip_summary.sh BUILD_DIR
#
# Prints "N of M tests skipped", then each distinct reason (the first line of the skip
# message) with the number of tests that gave it, most frequent first.
set -euo pipefail
export LC_ALL=C  # the same order of reasons everywhere
log="${1:?usage: skip_summary.sh BUILD_DIR}/Testing/Temporary/LastTest.log"
if [ ! -f "$log" ]; then
  echo "skip_summary: $log not found (run ctest first)" >&2
  exit 2
fi
awk '
  # One block per test; ctest writes each block whole, also under -j.
  /^[0-9]+\/[0-9]+ Testing: / { total++; reason = ""; next }
  # GoogleTest prints "file:line: Skipped", then the message.
  after_skip {
    after_skip = 0
    if ($0 !~ /^\[  SKIPPED \]/) reason = $0
  }
  /: Skipped$/ { after_skip = 1 }
  # pytest (-rs) prints "SKIPPED [N] file:line: reason".
  /^SKIPPED \[/ { reason = $0; sub(/^SKIPPED \[[^]]*\] [^ ]*: /, "", reason) }
  /^Skip regular expression found in output/ {
    skipped++
    count[reason == "" ? "(no reason given)" : reason]++
  }
  END {
    printf "%d of %d tests skipped\n", skipped, total
    fflush()
    sorter = "sort -k1,1nr -k2"
    for (r in count) printf "%6d  %s\n", count[r], r | sorter
    close(sorter)
  }
' "$log"
