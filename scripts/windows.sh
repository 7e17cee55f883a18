#!/usr/bin/env bash
# The Windows build: cross-builds veldra.exe, kavsim.exe and the unit tests with mingw-w64 (preset
# windows), runs the unit tests under Wine, then the end-to-end tests: Linux-side kavsim users
# play against veldra.exe under Wine on the same work directory, and kavsim.exe under Wine leaves
# the same host files as the Linux kavsim and plays at the Linux dealer's table.
#
# It needs mingw-w64's C++ compiler and Wine from Debian; as root scripts/setup.sh installs them
# when they are missing, saying so first, otherwise it prints the apt-get line and stops. One
# Wine prefix and one wineserver serve the whole run, so Wine's slow first start happens once.
# Prints how long each step took.
#
# With --build-only it installs what is missing and cross-builds, and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=false
[ "${1:-}" = "--build-only" ] && build_only=true

bash scripts/setup.sh --only g++-mingw-w64-x86-64-posix wine64

step_start=$SECONDS
step() {
  echo "windows.sh: $1 took $((SECONDS - step_start)) s"
  step_start=$SECONDS
}

bash scripts/fetch_sqlite.sh  # the bank's SQLite for the cross build

if $build_only; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target veldra kavsim
  exit 0
fi

# The Linux side: kavsim and the end-to-end tests (the usual packages first).
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kavsim veldra veldra_e2e_tests
step "the Linux build"

cmake --preset windows >/dev/null
cmake --build --preset windows
step "the Windows cross build"

wine=/usr/lib/wine/wine64
export WINEPREFIX="$PWD/build/windows/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or Gecko installer prompts in the prefix
export LC_ALL=C.UTF-8  # Wine reads the command line's non-ASCII bytes as UTF-8
export PATH="/usr/lib/wine:$PATH"
mkdir -p "$WINEPREFIX"
wineserver -p || true  # (already up: fine) stays up until wineserver -k: every Wine program of the run shares it
trap 'wineserver -k 2>/dev/null || true' EXIT
"$wine" wineboot -i >/dev/null 2>&1
step "starting the Wine prefix"

# One CTest test per test program, each run under Wine by the toolchain's emulator.
ctest --preset windows -j 6
step "the unit tests under Wine"

VELDRA_WINDOWS_EXE="$PWD/build/windows/veldra.exe" VELDRA_WINE="$wine" \
  build/default/veldra_e2e_tests --gtest_filter='WineDealer.*' --gtest_brief=1
step "the end-to-end tests of veldra.exe under Wine"
VELDRA_KAVSIM_EXE="$PWD/build/windows/kavsim.exe" VELDRA_WINE="$wine" \
  build/default/veldra_e2e_tests --gtest_filter='WineKavsim.*' --gtest_brief=1
step "the end-to-end tests of kavsim.exe under Wine"

# The release zip, from the build just tested, and its own checks.
bash scripts/release.sh
step "the release zip"
