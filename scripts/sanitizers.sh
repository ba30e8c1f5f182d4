#!/usr/bin/env bash
# Sanitizer and fuzz runs, both built with clang. Non-zero on any test
# failure, sanitizer report or fuzz finding.
#
#   scripts/sanitizers.sh [STEP...]
#
# Steps, in this order when none is named:
#   asan-build   configures and builds build-asan/: AddressSanitizer +
#                UndefinedBehaviorSanitizer (+ LeakSanitizer), with
#                -fno-sanitize-recover=undefined so that any UB report ends
#                the process; every test and fuzz target.
#   asan-tests   the whole ctest suite in build-asan/. LeakSanitizer skips
#                only the string-id texts, which are never freed by design
#                (scripts/lsan-suppressions.txt).
#   fuzz         every fuzz target from build-asan/.
#   tsan         configures build-tsan/ (ThreadSanitizer), builds the tests
#                of the threaded areas only and runs them (camera/eos
#                included).
# Each tree is configured once, by its build step; a step that runs tests
# uses the tree as it stands.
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
. scripts/sanitizer-env.sh
JOBS="${TETHRA_JOBS:-$(nproc)}"
FUZZ_BUDGET="${FUZZ_BUDGET:-300}"
FUZZ_MIN_SECONDS="${FUZZ_MIN_SECONDS:-5}"
# Sanitizer reports need files and lines, not full debug information, which
# makes a compile slower by a sixth.
line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG"
             -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG")
shopt -s nullglob

# --- AddressSanitizer + UBSan: every test and the fuzz targets. The
# libraries the fuzz targets link get the fuzzer's coverage (tests/fuzz), so
# fuzzing reaches into them; the tests and the program are built without it.
asan_build() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTETHRA_SANITIZER=address,undefined \
    -DCMAKE_C_FLAGS="-fno-sanitize-recover=undefined" \
    -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=undefined" \
    -DTETHRA_BUILD_FUZZ=ON -DTETHRA_BUILD_TESTS=ON -DTETHRA_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j"$JOBS"
}

asan_tests() {
  local reports="$root/build-asan/sanitizer-reports" status=0
  asan_environment "$reports"
  fresh_folder "$reports"
  ( cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" -LE realgl ) || status=1
  # The real-GL tests load Mesa, whose own allocations LeakSanitizer would
  # report: they run with every check but the leak check.
  ( cd build-asan && ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" QT_QPA_PLATFORM=offscreen \
      ctest --output-on-failure -j"$JOBS" -L realgl ) || status=1
  check_reports "$reports" || status=1
  [ $status -eq 0 ] || { echo "tests under AddressSanitizer/UBSan failed"; return 1; }
}

fuzz() {
  # From the sources, as CMake makes them: a stale binary of a removed target
  # is not run.
  local targets=() src bin name corpus work pid entry log status=0
  for src in tests/fuzz/*_fuzz.cpp; do targets+=("build-asan/tests/fuzz/$(basename "$src" .cpp)"); done
  [ ${#targets[@]} -gt 0 ] || return 0
  local waves=$(( (${#targets[@]} + JOBS - 1) / JOBS ))
  local seconds=$(( FUZZ_BUDGET / waves ))
  [ "$seconds" -lt "$FUZZ_MIN_SECONDS" ] && seconds=$FUZZ_MIN_SECONDS
  [ "$seconds" -lt 1 ] && seconds=1  # 0 would mean no limit to libFuzzer
  echo "fuzzing ${#targets[@]} targets, $JOBS at a time, ${seconds}s each"
  local reports="$root/build-asan/fuzz-reports"
  fresh_folder "$reports"
  asan_environment "$reports"
  fresh_folder build-asan/fuzz-logs
  for (( first = 0; first < ${#targets[@]}; first += JOBS )); do
    local pids=()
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
  check_reports "$reports" || status=1
  return $status
}

# --- ThreadSanitizer: the threaded areas' tests, and only what they need.
tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTETHRA_SANITIZER=thread -DTETHRA_BUILD_BENCH=OFF >/dev/null
  local targets=() area status=0
  for area in "${TSAN_AREAS[@]}"; do targets+=("${area//\//_}_tests"); done
  cmake --build build-tsan -j"$JOBS" --target "${targets[@]}"

  local reports="$root/build-tsan/sanitizer-reports"
  fresh_folder "$reports"
  tsan_environment "$reports"
  for area in "${TSAN_AREAS[@]}"; do
    ( cd "build-tsan/tests/$area" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" -LE realgl ) ||
      status=1
  done
  check_reports "$reports" || status=1
  [ $status -eq 0 ] || { echo "tests under ThreadSanitizer failed"; return 1; }
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan-build asan-tests fuzz tsan)
for step in "${steps[@]}"; do
  case "$step" in
    asan-build) asan_build ;;
    asan-tests) asan_tests ;;
    fuzz) fuzz ;;
    tsan) tsan ;;
    *) echo "sanitizers.sh: unknown step $step (asan-build, asan-tests, fuzz, tsan)" >&2; exit 2 ;;
  esac
done
