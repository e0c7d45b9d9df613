#!/usr/bin/env bash
# Builds the fuzz targets (clang-14, libFuzzer, AddressSanitizer, UBSan; build/fuzz), runs each
# for a given time or number of executions, and merges the inputs that reach new coverage into
# its corpus, fuzz/corpus/<target>, which the normal build replays as tests.
#
# Usage: scripts/fuzz.sh [-t SECONDS | -r RUNS] [-j PROCESSES] [TARGET...]
#   -t SECONDS    fuzz each target for this long (default 60)
#   -r RUNS       fuzz each target for this many executions in all, shared among the processes
#   -j PROCESSES  processes per target, one core each (default 2)
#   -p            run the targets at the same time rather than one after the other
#   TARGET        a name from fuzz/CMakeLists.txt (default: all of them)
# Extra libFuzzer flags can be given in FUZZ_FLAGS. Every input that makes a target fail is
# kept in build/fuzz/findings/<target>/; the script then exits with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
runs=
processes=2
parallel=0
while getopts "t:r:j:p" option; do
  case $option in
    t) seconds=$OPTARG ;;
    r) runs=$OPTARG ;;
    j) processes=$OPTARG ;;
    p) parallel=1 ;;
    *) sed -n '5,12p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

all_targets=$(sed -n 's/^set(fuzz_targets \(.*\))$/\1/p' fuzz/CMakeLists.txt)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || read -r -a targets <<<"$all_targets"

build=build/fuzz
cmake --preset fuzz >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
for target in "${targets[@]}"; do
  case " $all_targets " in *" $target "*) ;; *) echo "fuzz: no target $target" >&2; exit 2 ;; esac
  cmake --build "$build" -j 4 --target "fuzz_$target" >>"$build.log" 2>&1 || { tail -n 40 "$build.log"; exit 1; }
done

# One target: its processes fuzz into a fresh folder (seeded from the corpus), then what is new
# there is merged into the corpus, and the merged corpus is measured.
fuzz_target() {
  local target=$1
  local program=$build/fuzz/fuzz_$target
  local corpus=fuzz/corpus/$target
  local work=$build/runs/$target
  local findings=$build/findings/$target
  rm -rf "$work"
  mkdir -p "$work/new" "$findings" "$corpus"
  local limit=(-max_total_time="$seconds")
  [ -z "$runs" ] || limit=(-runs=$(((runs + processes - 1) / processes)))
  # -close_fd_mask=2: the target's own complaints on the standard error stream (the printer's
  # "can't print type") are not shown; libFuzzer's reports and the sanitizers' still are.
  (cd "$work" && "$OLDPWD/$program" -jobs="$processes" -workers="$processes" "${limit[@]}" \
    -close_fd_mask=2 -artifact_prefix="$OLDPWD/$findings/" -print_final_stats=1 ${FUZZ_FLAGS:-} \
    new "$OLDPWD/$corpus" >/dev/null 2>&1) || true
  local executions  # from each worker's final statistics, printed also when it is interrupted
  executions=$(cat "$work"/fuzz-*.log | sed -n 's/^stat::number_of_executed_units: *\([0-9]*\)/\1/p' | awk '{s += $1} END {print s + 0}')
  "$program" -merge=1 -close_fd_mask=2 "$corpus" "$work/new" >"$work/merge.log" 2>&1 || true
  local coverage
  coverage=$("$program" -runs=0 -close_fd_mask=2 "$corpus" 2>&1 | grep -m1 'INITED' | grep -o 'cov: [0-9]* ft: [0-9]*')
  local count
  count=$(find "$corpus" -type f | wc -l)
  echo "$target: executions $executions, $coverage, corpus $count files" | tee "$work/summary"
  local found
  found=$(find "$findings" -type f | wc -l)
  if [ "$found" -gt 0 ]; then
    echo "$target: $found failing inputs in $findings (logs in $work)"
    return 1
  fi
}

status=0
if [ "$parallel" = 1 ]; then
  pids=()
  for target in "${targets[@]}"; do fuzz_target "$target" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
else
  for target in "${targets[@]}"; do fuzz_target "$target" || status=1; done
fi
exit $status
