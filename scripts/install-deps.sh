#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it does nothing and prints nothing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qtbase5-dev libqt5opengl5-dev qttools5-dev-tools
  libzmq3-dev libjpeg62-turbo-dev libraw-dev libssl-dev libfreetype-dev
  tcl8.6-dev libpng-dev libtiff-dev libpcre3-dev
  libboost-filesystem-dev libboost-system-dev libboost-locale-dev
  libexif-dev libzbar-dev uuid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  nlohmann-json3-dev
  xvfb xauth libgl1-mesa-dev libgl1-mesa-dri
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
