#!/usr/bin/env bash
# Sets up the machine, builds brindle and runs every test: once plain, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

run_suite() {
  local name=$1
  shift
  echo "== $name build"
  cmake -S . -B "build/$name" "$@" >"build-$name.log" 2>&1 || { cat "build-$name.log"; return 1; }
  cmake --build "build/$name" -j "$jobs" >>"build-$name.log" 2>&1 || { tail -n 60 "build-$name.log"; return 1; }
  echo "== $name tests"
  (cd "build/$name" && ctest -j "$jobs" --output-on-failure --timeout 300)
}

run_suite plain -DBRINDLE_SANITIZE=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite sanitize -DBRINDLE_SANITIZE=ON
rm -f build-plain.log build-sanitize.log
