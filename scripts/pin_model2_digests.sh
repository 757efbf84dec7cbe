#!/bin/bash
# Renews the pinned digests of model 2's archives (tests/codec/model2_archive_test.cpp)
# after a change of model 2: runs the pin test, takes the digests it prints on a mismatch
# and writes them into its table. Usage: scripts/pin_model2_digests.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
test_file=$root/tests/codec/model2_archive_test.cpp
cmake --build "$build" --target test_codec >/dev/null
pins=$("$build/test_codec" --gtest_filter=Model2Archive.PinnedDigests 2>&1 | grep '^pin {' || true)
if [ -z "$pins" ]; then
  echo "every pin matches"
  exit 0
fi
PINS="$pins" /usr/bin/python3 - "$test_file" <<'PY'
import os, re, sys
path = sys.argv[1]
src = open(path).read()
for line in os.environ["PINS"].splitlines():
    m = re.match(r'pin \{"([^"]+)", "([0-9a-f]{64})"\}', line)
    if not m:
        continue
    name, digest = m.groups()
    pattern = r'(\{"' + re.escape(name) + r'",\s*")[0-9a-f]*("\})'
    src, n = re.subn(pattern, lambda x: x.group(1) + digest + x.group(2), src, count=1)
    if n != 1:
        sys.exit("no pin named " + name)
    print("pinned", name, digest)
open(path, "w").write(src)
PY
cmake --build "$build" --target test_codec >/dev/null
"$build/test_codec" --gtest_filter=Model2Archive.PinnedDigests >/dev/null && echo "pins renewed"
