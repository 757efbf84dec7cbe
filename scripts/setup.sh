#!/usr/bin/env bash
# Installs what the build needs on a Debian or Ubuntu machine, only when it is missing:
# cmake and g++; with --tests also GoogleTest, and Debian's Python headers, pytest, Dask
# (python3-distributed), zarr, numcodecs and fsspec for the Python package's and the
# cluster tests. A no-op when everything is there.
#
#   scripts/setup.sh [--tests]
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || command -v ninja >/dev/null || need+=(make)
if [ "${1:-}" = --tests ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  # Debian's interpreter, which the build uses whatever python3 comes first on PATH.
  [ -x /usr/bin/python3 ] || need+=(python3)
  ls /usr/include/python3*/Python.h >/dev/null 2>&1 || need+=(python3-dev)
  /usr/bin/python3 -c 'import pytest' >/dev/null 2>&1 || need+=(python3-pytest)
  # The cluster tests' Dask.
  /usr/bin/python3 -c 'import distributed' >/dev/null 2>&1 || need+=(python3-distributed)
  # The zarr codec's and fsspec's tests.
  /usr/bin/python3 -c 'import zarr' >/dev/null 2>&1 || need+=(python3-zarr)
  /usr/bin/python3 -c 'import numcodecs' >/dev/null 2>&1 || need+=(python3-numcodecs)
  /usr/bin/python3 -c 'import fsspec' >/dev/null 2>&1 || need+=(python3-fsspec)
fi
[ ${#need[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null; then
  echo "setup: missing ${need[*]}; install them with this system's package manager" >&2
  exit 1
fi
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: installing ${need[*]} needs root (or sudo)" >&2; exit 1; }
  sudo=(sudo)
fi
echo "setup: installing ${need[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${need[@]}"
