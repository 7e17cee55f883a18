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
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
else
  echo "Missing packages: ${missing[*]}"
  echo "Install them with:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
