#!/usr/bin/env bash
# Install, configure, build and run every test, then the sanitizer and fuzz
# runs (scripts/sanitizers.sh). Non-zero on any failure; the time of each
# step is printed at the end. TETHRA_JOBS (default nproc) bounds the parallel
# compile and test jobs.
#
# Each tree is configured and built once: build/ (plain), build-asan/, and
# build-tsan/ with only the threaded areas' tests. With 4 jobs or more, the
# plain and the AddressSanitizer suites run side by side, and so do the
# fuzzing and the ThreadSanitizer step, each with half the jobs; with fewer,
# one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${TETHRA_JOBS:-$(nproc)}"
export TETHRA_JOBS="$JOBS"

step_times=()
print_times() {
  [ ${#step_times[@]} -gt 0 ] || return 0
  echo "step times:"
  printf '  %s\n' "${step_times[@]}"
}
trap print_times EXIT

# CPU seconds (user and system) of this shell's ended children so far.
children_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($16 + $17) / hz }' "/proc/$$/stat"
}

# Runs one step and notes its time and the CPU time it took.
step() {
  local name=$1 start=$SECONDS cpu
  cpu=$(children_cpu)
  shift
  echo "=== $name"
  "$@"
  step_times+=("$(printf '%-34s %5d s   cpu %6d s' "$name" $((SECONDS - start)) $(( $(children_cpu) - cpu )))")
}

# Runs two steps at once, each with half the jobs, when there are 4 or more;
# else one after the other. Each one's output is shown whole once it ends.
side_by_side() {
  if [ "$JOBS" -lt 4 ]; then
    "$1" && "$2"
    return
  fi
  local logs=build/side-by-side half=$((JOBS / 2)) first second status=0
  mkdir -p "$logs"
  TETHRA_JOBS=$half "$1" >"$logs/$1.log" 2>&1 &
  first=$!
  TETHRA_JOBS=$((JOBS - half)) "$2" >"$logs/$2.log" 2>&1 &
  second=$!
  wait "$first" || status=1
  cat "$logs/$1.log"
  wait "$second" || status=1
  cat "$logs/$2.log"
  return $status
}

plain_build() {
  # Line tables only (-g1): back traces keep their files and lines, and the
  # compile takes about a third less time than with full debug information.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
  cmake --build build -j"$TETHRA_JOBS"
}
plain_tests() {
  ( cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$TETHRA_JOBS" )
}
asan_tests() { scripts/sanitizers.sh asan-tests; }
fuzz() { scripts/sanitizers.sh fuzz; }
tsan() { scripts/sanitizers.sh tsan; }

step "dependencies" scripts/install-deps.sh
step "build" plain_build
step "build (AddressSanitizer)" scripts/sanitizers.sh asan-build
step "tests (plain, AddressSanitizer)" side_by_side plain_tests asan_tests
step "fuzz, ThreadSanitizer" side_by_side fuzz tsan
step "install check" scripts/install-check.sh
