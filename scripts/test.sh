#!/usr/bin/env bash
# Sets up the machine, builds brindle and runs every test: once plain, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

# Each suite is a preset of CMakePresets.json (configure, build and test alike), so that
# `cmake --preset sanitize && cmake --build --preset sanitize && ctest --preset sanitize` runs
# what this script runs; the sanitizers' options are the test preset's environment.
run_suite() {
  local name=$1
  echo "== $name build"
  cmake --preset "$name" >"build-$name.log" 2>&1 || { cat "build-$name.log"; return 1; }
  cmake --build --preset "$name" -j "$jobs" >>"build-$name.log" 2>&1 || { tail -n 60 "build-$name.log"; return 1; }
  echo "== $name tests"
  ctest --preset "$name" -j "$jobs"
}

run_suite plain
run_suite sanitize
rm -f build-plain.log build-sanitize.log
