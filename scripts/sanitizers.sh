#!/usr/bin/env bash
# Second and third builds with clang: the thread stress tests under
# ThreadSanitizer, and every fuzz target for a short fixed budget on its
# seed corpus. Non-zero on any report or crash.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"

# ThreadSanitizer: only tests named *Stress*.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTETHRA_SANITIZER=thread -DTETHRA_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan
( cd build-tsan && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure -R Stress -j"$(nproc)" --timeout 300 )

# libFuzzer with AddressSanitizer and UBSan; the libraries are instrumented too,
# so coverage and checks reach the code under test.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" \
  -DTETHRA_BUILD_FUZZ=ON -DTETHRA_BUILD_TESTS=OFF -DTETHRA_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz
shopt -s nullglob
pids=()
for bin in build-fuzz/tests/fuzz/*_fuzz; do
  name=$(basename "$bin")
  corpus="tests/fuzz/corpus/${name%_fuzz}"
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "fuzzing $name for ${FUZZ_SECONDS}s"
  "$bin" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="build-fuzz/$name-" "$work" >"build-fuzz/$name.log" 2>&1 &
  pids+=("$!:$name")
done
status=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if ! wait "$pid"; then
    echo "fuzz target $name failed:"; tail -60 "build-fuzz/$name.log"; status=1
  fi
done
exit $status
