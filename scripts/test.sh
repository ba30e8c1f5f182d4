#!/usr/bin/env bash
# Install, configure, build and run every test, then the sanitizer and fuzz
# runs (scripts/sanitizers.sh). Non-zero on any failure. TETHRA_JOBS (default
# nproc) bounds the parallel compile and test jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${TETHRA_JOBS:-$(nproc)}"
export TETHRA_JOBS="$JOBS"

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$JOBS"
( cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" --timeout 300 )
scripts/sanitizers.sh
scripts/install-check.sh
