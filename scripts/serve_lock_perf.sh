#!/usr/bin/env bash
# What the host's lock held by another process costs kavsim serve's users (bench/serve_lock.cpp):
# a new connection's greeting and a line that needs no lock, with KAVSIM.LCK free and held, and
# how soon a line that waited for the lock follows its release.
# Usage: scripts/serve_lock_perf.sh [ROUNDS]   (default 20). The work directory is made under
# $TMPDIR (default /tmp); no dealer is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-20}"

cmake --preset default >/dev/null
cmake --build --preset default --target kavsim serve_lock >/dev/null
bin=build/default

dir=$(mktemp -d)
serve=""
cleanup() { [ -z "$serve" ] || kill "$serve" 2>/dev/null || true; wait 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
"$bin/kavsim" init "$dir/work" --nodes 8 >/dev/null
"$bin/kavsim" serve "$dir/work" --listen 127.0.0.1:0 --logins-per-address 254 \
  --logins-per-minute 100000 \
  >"$dir/serve.log" 2>&1 &
serve=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$dir/serve.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "kavsim serve did not start:"; cat "$dir/serve.log"; exit 1; }
"$bin/serve_lock" "$port" "$dir/work" "$rounds"
