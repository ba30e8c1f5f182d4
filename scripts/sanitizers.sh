#!/usr/bin/env bash
# Sanitizer and fuzz runs, both built with clang. Non-zero on any test
# failure, sanitizer report or fuzz finding.
#
# build-asan/: AddressSanitizer + UndefinedBehaviorSanitizer (+ LeakSanitizer),
#   with -fno-sanitize-recover=undefined so that any UB report ends the
#   process. Runs the whole ctest suite, then every fuzz target from the same
#   build. LeakSanitizer skips only the string-id texts, which are never freed
#   by design (scripts/lsan-suppressions.txt).
# build-tsan/: ThreadSanitizer. Runs every core, msg and camera test
#   (camera/eos included).
#
# Every sanitizer writes its reports to files (log_path) in a folder of its
# build (sanitizer-reports/, fuzz-reports/): any file there fails the step,
# even when the process ended with status 0, and its first lines are printed.
# Fuzz logs (build-asan/fuzz-logs/, with any crash input) are also searched
# for report lines.
#
# Fuzz time is one budget shared by all targets: FUZZ_BUDGET seconds in all
# (default 300). Targets run in waves of JOBS at once (TETHRA_JOBS, default
# nproc), each for FUZZ_BUDGET / waves seconds but at least FUZZ_MIN_SECONDS
# (default 5), so the fuzz step takes about FUZZ_BUDGET seconds whatever the
# number of targets and cores (until targets > FUZZ_BUDGET * JOBS /
# FUZZ_MIN_SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
JOBS="${TETHRA_JOBS:-$(nproc)}"
FUZZ_BUDGET="${FUZZ_BUDGET:-300}"
FUZZ_MIN_SECONDS="${FUZZ_MIN_SECONDS:-5}"
TSAN_AREAS=(core msg camera camera/eos platform/wpd mtp script graphics)
shopt -s nullglob

report_pattern='runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|WARNING: ThreadSanitizer|^SUMMARY: '

# An empty folder for one run's reports or logs.
fresh_folder() {
  rm -rf "$1"
  mkdir -p "$1"
}

# Prints every report in the folder; non-zero when there is one.
check_reports() {
  local found=0 file
  for file in "$1"/*; do
    [ -s "$file" ] || continue
    found=1
    echo "sanitizer report $file:"
    head -n 80 "$file"
  done
  return $found
}

# --- AddressSanitizer + UBSan: every test, then the fuzz targets. The
# libraries get the fuzzer's coverage too, so fuzzing reaches into them.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTETHRA_SANITIZER=address,undefined \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined" \
  -DTETHRA_BUILD_FUZZ=ON -DTETHRA_BUILD_TESTS=ON -DTETHRA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$JOBS"

asan_reports="$root/build-asan/sanitizer-reports"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:log_path=$asan_reports/report"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$asan_reports/report"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"

fresh_folder "$asan_reports"
status=0
( cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" --timeout 300 -LE realgl ) || status=1
# The real-GL tests load Mesa, whose own allocations LeakSanitizer would
# report: they run with every check but the leak check.
( cd build-asan && ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" QT_QPA_PLATFORM=offscreen \
    ctest --output-on-failure -j"$JOBS" --timeout 300 -L realgl ) || status=1
check_reports "$asan_reports" || status=1
[ $status -eq 0 ] || { echo "tests under AddressSanitizer/UBSan failed"; exit 1; }

# From the sources, as CMake makes them: a stale binary of a removed target is
# not run.
targets=()
for src in tests/fuzz/*_fuzz.cpp; do targets+=("build-asan/tests/fuzz/$(basename "$src" .cpp)"); done
if [ ${#targets[@]} -gt 0 ]; then
  waves=$(( (${#targets[@]} + JOBS - 1) / JOBS ))
  seconds=$(( FUZZ_BUDGET / waves ))
  [ "$seconds" -lt "$FUZZ_MIN_SECONDS" ] && seconds=$FUZZ_MIN_SECONDS
  [ "$seconds" -lt 1 ] && seconds=1  # 0 would mean no limit to libFuzzer
  echo "fuzzing ${#targets[@]} targets, $JOBS at a time, ${seconds}s each"
  fuzz_reports="$root/build-asan/fuzz-reports"
  fresh_folder "$fuzz_reports"
  export ASAN_OPTIONS="${ASAN_OPTIONS%:log_path=*}:log_path=$fuzz_reports/report"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS%:log_path=*}:log_path=$fuzz_reports/report"
  fresh_folder build-asan/fuzz-logs
  for (( first = 0; first < ${#targets[@]}; first += JOBS )); do
    pids=()
    for bin in "${targets[@]:first:JOBS}"; do
      name=$(basename "$bin")
      corpus="tests/fuzz/corpus/${name%_fuzz}"
      work="build-asan/fuzz-corpus/$name"
      mkdir -p "$work"
      [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
      "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
        -artifact_prefix="build-asan/fuzz-logs/$name-" "$work" >"build-asan/fuzz-logs/$name.log" 2>&1 &
      pids+=("$!:$name")
    done
    for entry in "${pids[@]}"; do
      pid=${entry%%:*}; name=${entry#*:}
      log="build-asan/fuzz-logs/$name.log"
      if ! wait "$pid" || grep -Eq "$report_pattern" "$log"; then
        echo "fuzz target $name failed:"; tail -n 60 "$log"; status=1
      fi
    done
  done
  check_reports "$fuzz_reports" || status=1
  [ $status -eq 0 ] || exit 1
fi
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

# --- ThreadSanitizer: the threaded areas' tests.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTETHRA_SANITIZER=thread -DTETHRA_BUILD_BENCH=OFF >/dev/null
tsan_targets=()
for area in "${TSAN_AREAS[@]}"; do tsan_targets+=("${area//\//_}_tests"); done
cmake --build build-tsan -j"$JOBS" --target "${tsan_targets[@]}"

tsan_reports="$root/build-tsan/sanitizer-reports"
fresh_folder "$tsan_reports"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$tsan_reports/report"
for area in "${TSAN_AREAS[@]}"; do
  ( cd "build-tsan/tests/$area" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" --timeout 300 -LE realgl ) ||
    status=1
done
check_reports "$tsan_reports" || status=1
[ $status -eq 0 ] || echo "tests under ThreadSanitizer failed"
exit $status
