#!/usr/bin/env bash
# Builds what the program needs and starts it. With no simulation variable
# set it starts the default rig of simulated cameras, so a first run shows a
# working rig with no camera attached; set TETHRA_SIMULATED_EOS (and
# TETHRA_SIMULATED_PTP) to choose the rig, or start build/.../tethra itself
# for real cameras only. Arguments go to the program (-h for its usage).
# TETHRA_JOBS (default nproc) bounds the parallel compile.
set -euo pipefail
cd "$(dirname "$0")/.."

# Help and the version need no display.
answer_only=0
for argument in "$@"; do
  case "$argument" in -h | --help | --version) answer_only=1 ;; esac
done
if [ "$answer_only" -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] &&
  [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set, nor QT_QPA_PLATFORM): tethra needs one" >&2
  exit 1
fi

# The default rig, one variable a line.
DEFAULT_RIG=(
  TETHRA_SIMULATED_EOS=4
  TETHRA_SIMULATED_PTP=2
)
if [ -z "${TETHRA_SIMULATED_EOS+set}" ] && [ -z "${TETHRA_SIMULATED_PTP+set}" ]; then
  for setting in "${DEFAULT_RIG[@]}"; do export "${setting?}"; done
fi

JOBS="${TETHRA_JOBS:-$(nproc)}"
scripts/install-deps.sh
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j"$JOBS" --target tethra

exec build/tethra/applications/tethra/tethra "$@"
