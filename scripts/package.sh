#!/usr/bin/env bash
# Builds the Debian package with CPack: <build>/package/tethra_<version>_<arch>.deb,
# whose dependencies dpkg-shlibdeps finds from the libraries the program links.
# The build folder is the first argument (default build/, configured as
# scripts/test.sh configures it when it is new), built first.
# TETHRA_JOBS (default nproc) bounds the parallel compile.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
JOBS="${TETHRA_JOBS:-$(nproc)}"

scripts/install-deps.sh
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# CPack builds everything before it installs; here, within the job bound.
cmake --build "$BUILD" -j"$JOBS"
rm -f "$BUILD"/package/tethra_*.deb
( cd "$BUILD" && cpack -G DEB --config CPackConfig.cmake )
