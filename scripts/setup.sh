#!/usr/bin/env bash
# Makes sure the Debian packages that building and testing VELDRA needs are installed.
# As root it installs what is missing with apt-get; otherwise it prints the apt-get line and stops.
# Packages named as arguments are made sure of as well (what only one script needs).
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev tmux
          clang-format libsqlite3-dev sqlite3 libtomlplusplus-dev libtelnet-dev pkg-config telnet
          "$@")
missing=()
packages+=(postgresql libpq-dev)  # the PostgreSQL bank (libpq) and the server its tests start
# kavsim serve's web door: WebSocket frames (libwslay), HTTP requests (libhttp-parser), the
# handshake's SHA-1 (nettle); and its browser test: headless Chromium driven by chromedriver
# from Debian's Selenium.
packages+=(libwslay-dev libhttp-parser-dev nettle-dev chromium chromium-driver python3-selenium)
declare -A why=([libwslay-dev]="the web door's WebSocket frames"
                [libhttp-parser-dev]="the web door's HTTP requests"
                [nettle-dev]="the web door's handshake (SHA-1)"
                [chromium]="the web door's browser test"
                [chromium-driver]="the web door's browser test"
                [python3-selenium]="the web door's browser test")
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  for p in "${missing[@]}"; do [ -n "${why[$p]:-}" ] && echo "  $p: for ${why[$p]}"; done
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
else
  echo "Missing packages: ${missing[*]}"
  echo "Install them with:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
