#!/usr/bin/env bash
# Installs the built program as a user does and checks what arrives: below a
# DESTDIR, every installed file and no other, the menu entry and the AppStream
# metadata valid, the installed program answering -h and --version with no
# display, the program hardened, the manual page complete; then the Debian
# package (scripts/package.sh): the same files under /usr, dependencies found
# from the linked libraries, no lintian error or hardening finding, and its
# program hardened. Reuses the build folder that scripts/test.sh built (first
# argument, default build/). Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
started=$SECONDS
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "install-check: $*" >&2
  exit 1
}

# A program built with Debian's hardening: the stack protector, fortified
# libc calls, full RELRO with immediate binding.
check_hardened() {
  local program=$1 symbols
  symbols="$(readelf --dyn-syms -W "$program")"
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$program is built without the stack protector"
  grep -qE ' __[a-z0-9_]+_chk(@| |$)' <<<"$symbols" || fail "$program calls no fortified libc function"
  readelf -lW "$program" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
  readelf -dW "$program" | grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "$program is not bound at load (BIND_NOW)"
}

# What an install puts below its prefix, one path a line, sorted.
ICON_SIZES=(16 24 32 48 64 128 256)
expected_files() {
  {
    echo bin/tethra
    for script in tethra/applications/tethra/scripts/*.tcl; do echo "share/tethra/scripts/${script##*/}"; done
    echo share/applications/tethra.desktop
    echo share/metainfo/example.zentrik.tethra.metainfo.xml
    for size in "${ICON_SIZES[@]}"; do echo "share/icons/hicolor/${size}x${size}/apps/tethra.png"; done
    echo lib/udev/rules.d/70-tethra-ptp.rules
    echo share/doc/tethra/copyright
    echo share/doc/tethra/changelog.gz
    echo share/man/man1/tethra.1.gz
  } | LC_ALL=C sort
}

# The installed tree, below a DESTDIR at the configured prefix.
prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD/CMakeCache.txt")"
[ -n "$prefix" ] || fail "no CMAKE_INSTALL_PREFIX in $BUILD/CMakeCache.txt: build with scripts/test.sh first"
DESTDIR="$work/root" cmake --install "$BUILD" >/dev/null
root="$work/root$prefix"
installed="$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
diff <(expected_files) <(printf '%s\n' "$installed") >&2 || fail "the installed tree differs from the list above (<: missing, >: not expected)"

desktop="$root/share/applications/tethra.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry"
program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
[ -x "$root/bin/$program" ] || fail "the menu entry starts '$program', which is not installed in bin/"
check_hardened "$root/bin/$program"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
[ -f "$root/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "the menu entry's icon '$icon' is not in the hicolor theme"
appstreamcli validate --no-net "$root/share/metainfo/example.zentrik.tethra.metainfo.xml" >&2 ||
  fail "appstreamcli rejects the AppStream metadata"
# The whole tree: the metadata's desktop entry must be the one installed.
appstreamcli validate-tree --no-net "$root" >&2 || fail "appstreamcli rejects the installed tree"

# The installed program, in a home of its own, as over SSH or in a service:
# no display and no platform chosen. Help and the version need neither; a
# start says that it needs a display and exits 1, not with a signal.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
headless() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    "$root/bin/tethra" "$@"
}
usage="$(headless -h)" || fail "the installed tethra -h exits with status $? without a display"
grep -q -- '-h, --help' <<<"$usage" || fail "the installed tethra -h printed no usage: $usage"
version="$(headless --version)" || fail "the installed tethra --version exits with status $? without a display"
grep -q "^Tethra 3 v$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt") " <<<"$version" ||
  fail "the installed tethra --version printed no version: $version"
status=0
said="$(headless 2>&1)" || status=$?
[ "$status" -eq 1 ] || fail "the installed tethra without a display exits with status $status, not 1: $said"
grep -q "no window system" <<<"$said" || fail "the installed tethra without a display does not say why: $said"
[ -z "$(ls -A "$work/home")" ] || fail "tethra -h, --version or a start without a display left files in its home"

# The manual page: it renders without a warning and names every option the
# usage prints, what an unknown one prints, every file the program keeps in
# its data folder, the simulated-camera variables, the API's and the node
# network's options with their defaults, and every file the package installs.
manual="$work/tethra.1"
gzip -dc "$root/share/man/man1/tethra.1.gz" >"$manual"
warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
page="$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$manual")"
named() { grep -qF -- "$1" <<<"$page" || fail "the manual page does not name $1"; }
for option in $(grep -o -- '--[a-z]*' <<<"$usage"); do named "$option"; done
for file in $(grep -oh '"tethra3_[a-z]*\.[a-z]*"' tethra/applications/common/src/application.cpp \
                tethra/applications/tethra/logic/options.cpp | tr -d '"'); do
  named "$file"
done
for variable in $(grep -oh 'getenv("TETHRA_[A-Z_]*")' platform/*/*.cpp | sed 's/getenv("\(.*\)")/\1/'); do
  named "$variable"
done
for key in apiServerEndpoint apiPublisherEndpoint networkPort networkMulticastGroup; do
  default="$(grep -o "{\"$key\", &options_t::$key, [^,]*" tethra/applications/tethra/logic/options.cpp |
    sed 's/.*, //; s/"//g')"
  [ -n "$default" ] || fail "no default for $key in options.cpp"
  named "$key"
  named "$default"
done
for key in photoPath enableAPI enableNetwork networkKey uaccess; do named "$key"; done
# What the program does with an argument it does not know, in its own words.
unknown="$(grep -o 'say("Unknown parameter:' tethra/applications/tethra/logic/arguments.cpp | sed 's/^say("//')"
[ -n "$unknown" ] || fail "no unknown-parameter text in arguments.cpp"
named "$unknown"
while read -r file; do
  case "$file" in
    share/tethra/scripts/*) named "/usr/share/tethra/scripts/" ;;
    share/icons/*) named "/usr/share/icons/hicolor/*/apps/${file##*/}" ;;
    share/doc/tethra/*) named "/usr/share/doc/tethra/" ;;
    *) named "/usr/$file" ;;
  esac
done < <(expected_files)

# The package: the same files under /usr.
scripts/package.sh "$BUILD" >/dev/null
debs=("$BUILD"/package/tethra_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "scripts/package.sh made no single package: ${debs[*]}"
deb="${debs[0]}"
packaged="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort)"
diff <(expected_files) <(printf '%s\n' "$packaged") >&2 || fail "$deb holds other files than the list above"
depends="$(dpkg-deb -f "$deb" Depends)"
for package in libqt5widgets5 libtcl8.6 libzmq5 fonts-dejavu-core; do
  grep -qw -- "$package" <<<"$depends" || fail "$deb does not depend on $package: $depends"
done
findings="$(lintian -I --fail-on error "$deb")" || fail "lintian reports an error in $deb: $findings"
if [ -n "$findings" ]; then printf '%s\n' "$findings" >&2; fi
! grep -q 'hardening-' <<<"$findings" || fail "lintian finds the package's program not hardened"
mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
check_hardened "$work/deb/usr/bin/tethra"

echo "install-check: installed tree and $(basename "$deb") pass ($((SECONDS - started)) s)"
