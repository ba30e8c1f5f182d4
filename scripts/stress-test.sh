#!/usr/bin/env bash
# Runs the ctest suite of one build folder RUNS times in a row on a busy,
# small machine: the tests and a CPU hog share the same cores (a 2-core mask
# by default), so a test that depends on timing or on a quiet machine shows
# up. Prints each failure with its test name and run number, then a count per
# test; non-zero when any run failed.
#
#   scripts/stress-test.sh [RUNS] [plain|asan|tsan|FOLDER] [-- CTEST ARGS...]
#
# RUNS (or STRESS_RUNS, default 10); the build (or STRESS_BUILD, default
# plain): plain is build/, asan build-asan/, tsan build-tsan/ (the threaded
# areas that scripts/sanitizers.sh runs under ThreadSanitizer), or any
# configured build folder. The folder must be built. STRESS_CPUS (default
# 0,1) is the core mask of the tests and the hog, STRESS_HOGS (default 8) the
# number of spinning hog processes, TETHRA_JOBS (default 2) the parallel
# tests. Arguments after -- go to ctest (-R Canon, -L realgl). Each run's log
# is kept in <folder>/stress-logs-<mask>/, so runs on other core masks can
# share the folder side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/sanitizer-env.sh

runs="${STRESS_RUNS:-10}"
build="${STRESS_BUILD:-plain}"
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; ctest_args=("$@"); break ;;
    [0-9]*) runs="$1" ;;
    *) build="$1" ;;
  esac
  shift
done
cpus="${STRESS_CPUS:-0,1}"
hogs="${STRESS_HOGS:-8}"
jobs="${TETHRA_JOBS:-2}"

case "$build" in
  plain) folder=build; kind=plain ;;
  asan) folder=build-asan; kind=asan ;;
  tsan) folder=build-tsan; kind=tsan ;;
  *) folder="$build"; kind=plain ;;
esac
folder=$(cd "$folder" 2>/dev/null && pwd) || { echo "stress-test: no build folder $build" >&2; exit 2; }
[ -f "$folder/CTestTestfile.cmake" ] || { echo "stress-test: $folder is not a built test tree" >&2; exit 2; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "stress-test: RUNS must be a positive number" >&2; exit 2; }

# The hog: stress-ng where installed, else shell loops; each spins one core.
# The hog and a running ctest end with this script, however it ends.
hog_pids=()
running=""
clean_up() {
  local pid
  [ -z "$running" ] || kill "$running" 2>/dev/null || true
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hog_pids[@]}" $running; do wait "$pid" 2>/dev/null || true; done
}
trap clean_up EXIT
trap 'exit 130' INT TERM
if command -v stress-ng >/dev/null; then
  taskset -c "$cpus" stress-ng --cpu "$hogs" --quiet &
  hog_pids+=("$!")
else
  for (( i = 0; i < hogs; ++i )); do
    taskset -c "$cpus" bash -c 'while :; do :; done' &
    hog_pids+=("$!")
  done
fi

# One run is a list of passes, each a test folder, its ctest arguments and
# whether LeakSanitizer stays off: as scripts/sanitizers.sh runs them.
passes=()
case "$kind" in
  plain) passes=("$folder||") ;;
  asan) passes=("$folder|-LE realgl|" "$folder|-L realgl|noleaks") ;;
  tsan) for area in "${TSAN_AREAS[@]}"; do passes+=("$folder/tests/$area|-LE realgl|"); done ;;
esac

# The mask in a folder name without commas: a sanitizer's options would split
# its report path there.
mask_tag="${cpus//[^0-9A-Za-z-]/_}"
logs="$folder/stress-logs-$mask_tag"
fresh_folder "$logs"
reports="$folder/stress-reports-$mask_tag"
declare -A failures=()
failed_runs=0
echo "stress-test: $runs runs of $folder ($kind) on cores $cpus, $hogs hogs, $jobs test jobs"
for (( run = 1; run <= runs; ++run )); do
  log="$logs/run-$run.log"
  fresh_folder "$reports"
  case "$kind" in
    asan) asan_environment "$reports" ;;
    tsan) tsan_environment "$reports" ;;
  esac
  start=$SECONDS
  status=0
  for pass in "${passes[@]}"; do
    IFS='|' read -r dir labels leaks <<<"$pass"
    read -ra label_args <<<"$labels"
    asan_options="${ASAN_OPTIONS:-}"
    [ "$leaks" = noleaks ] && asan_options="$asan_options:detect_leaks=0"
    ( cd "$dir" && ASAN_OPTIONS="$asan_options" QT_QPA_PLATFORM=offscreen \
        exec taskset -c "$cpus" ctest --output-on-failure -j"$jobs" "${label_args[@]}" "${ctest_args[@]}" ) \
        >>"$log" 2>&1 &
    running=$!
    wait "$running" || status=1
    running=""
  done
  # ctest's list of failures: "  12 - Suite.Name (Failed)".
  names=$(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$log" |
          sed -n 's/^[[:space:]]*[0-9]\+ - \(.*\)$/\1/p')
  if [ -n "$(ls -A "$reports")" ]; then
    names+=$'\n'"sanitizer report ($(ls "$reports" | wc -l) files, kept in $logs/run-$run-reports)"
    cp -r "$reports" "$logs/run-$run-reports"
    status=1
  fi
  if [ $status -ne 0 ]; then
    failed_runs=$((failed_runs + 1))
    [ -n "$names" ] || names="ctest failed (see $log)"
    while IFS= read -r name; do
      [ -n "$name" ] || continue
      echo "run $run: FAILED $name"
      key=${name% (*}
      failures["$key"]=$(( ${failures["$key"]:-0} + 1 ))
    done <<<"$names"
  fi
  echo "run $run of $runs: $([ $status -eq 0 ] && echo passed || echo failed) in $((SECONDS - start)) s"
done
rm -rf "$reports"
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS

if [ $failed_runs -eq 0 ]; then
  echo "stress-test: all $runs runs passed"
  exit 0
fi
echo "stress-test: $failed_runs of $runs runs failed; failures per test:"
for name in "${!failures[@]}"; do echo "  ${failures[$name]}  $name"; done | sort -rn
exit 1
