#!/usr/bin/env bash
# Installs what the DOSBox end-to-end tests need: Debian's bcc and elks-libc (to build the DOS
# peer, tools/dospeer) and dosbox (to run it). As root it installs what is missing with apt-get;
# otherwise it prints the apt-get line and stops. Without them the tests are skipped, saying so.
set -euo pipefail

packages=(bcc bin86 elks-libc dosbox)
missing=()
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
