#!/usr/bin/env bash
# Makes sure the Debian packages that building and testing VELDRA needs are installed: the
# project's one installer. Before it installs anything it says what it will install and why; as
# root it then installs what is missing with apt-get install --no-install-recommends (the
# packages named and what they depend on, nothing that is only recommended); otherwise it prints
# that apt-get line and stops. Packages named as arguments are made sure of as well (what only
# one script needs); each has its reason below. With --only, just the packages named.
set -euo pipefail

# Why each package is installed.
declare -A why=(
  [cmake]="the build"
  [ninja-build]="the build"
  [g++]="the compiler"
  [libgtest-dev]="the tests (GoogleTest)"
  [libgmock-dev]="the tests (GoogleMock)"
  [libbenchmark-dev]="the benchmarks"
  [clang]="the fuzz targets and the second release build"
  [libclang-rt-14-dev]="the fuzz targets' and the sanitizers' run-time"
  [tmux]="scripts/play.sh's layout, and the tests of the terminal screens"
  [clang-format]="scripts/format_check.sh"
  [libsqlite3-dev]="the bank in an SQLite file"
  [sqlite3]="the bank's tests look into the file with it"
  [libtomlplusplus-dev]="reading the settings file"
  [libtelnet-dev]="kavsim serve, the telnet server"
  [pkg-config]="the build finds the libraries with it"
  [telnet]="the tests of kavsim serve use the real telnet client"
  [postgresql]="the PostgreSQL bank's tests start a server of their own"
  [libpq-dev]="the bank in a PostgreSQL database (libpq)"
  [scdoc]="writes the man pages veldra(1) and kavsim(1) (scripts/package.sh)"
  [lintian]="checks the Debian package (scripts/package.sh)"
  [systemd]="systemd-analyze verifies the package's units (scripts/package.sh)"
  [bcc]="builds DOSPEER.COM, the DOS peer (with bin86 and elks-libc)"
  [bin86]="builds DOSPEER.COM, the DOS peer"
  [elks-libc]="builds DOSPEER.COM, the DOS peer"
  [dosbox]="runs DOSPEER.COM in the DOSBox tests"
  [npm]="fetches SQLite's source for the Windows build (scripts/fetch_sqlite.sh)"
  [strace]="scripts/record_gap_perf.sh times the host's writes with it"
  [g++-mingw-w64-x86-64-posix]="the Windows cross build (scripts/windows.sh)"
  [wine64]="runs the Windows build's tests (scripts/windows.sh)"
  [libwslay-dev]="kavsim serve's web door: the WebSocket frames"
  [libhttp-parser-dev]="kavsim serve's web door: the HTTP requests"
  [nettle-dev]="kavsim serve's web door: the handshake's SHA-1"
  [chromium]="the web door's browser test (headless)"
  [chromium-driver]="the web door's browser test drives Chromium with it"
  [python3-selenium]="the web door's browser test (Selenium)"
)

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev tmux
          clang-format libsqlite3-dev sqlite3 libtomlplusplus-dev libtelnet-dev pkg-config telnet
          postgresql libpq-dev libwslay-dev libhttp-parser-dev nettle-dev chromium chromium-driver
          python3-selenium)
if [ "${1:-}" = --only ]; then
  shift
  packages=()
fi
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  [ -n "${why[$p]:-}" ] || { echo "setup.sh: no reason is known to install $p" >&2; exit 1; }
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup.sh: these Debian packages are missing, and what they are for:"
for p in "${missing[@]}"; do
  printf '  %-28s %s\n' "$p" "${why[$p]}"
done
if [ "$(id -u)" -eq 0 ]; then
  echo "setup.sh: installing them and what they depend on (no recommended packages):"
  echo "  apt-get install --no-install-recommends ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
else
  echo "Install them with:"
  echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
  exit 1
fi
