#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the
# Debian package with its checks need, and makes the de_DE.UTF-8 locale so
# that the comma-decimal test runs.
# Idempotent: when everything is present it does nothing and prints nothing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qtbase5-dev libqt5opengl5-dev qttools5-dev-tools
  libzmq3-dev libjpeg62-turbo-dev libraw-dev libssl-dev libfreetype-dev
  tcl8.6-dev libpng-dev libtiff-dev libpcre3-dev
  libboost-filesystem-dev libboost-system-dev libboost-locale-dev
  libexif-dev libzbar-dev uuid-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev lld
  nlohmann-json3-dev
  xvfb xauth libgl1-mesa-dev libgl1-mesa-dri libgl-dev libegl-dev
  dbus-daemon
  locales
  libusb-1.0-0-dev umockdev libumockdev-dev
  fonts-dejavu-core
  libjpeg-turbo-progs libturbojpeg0-dev
  file dpkg-dev desktop-file-utils appstream lintian
)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A locale whose decimal separator is a comma (locale -a spells it de_DE.utf8).
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  if grep -q '^# *de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
