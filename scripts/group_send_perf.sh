#!/usr/bin/env bash
# A group send measured end to end against its floor: 254 users send "/BJ ON" at once to the
# running dealer (node 255), whose answers are 32,386 deliveries (each joiner is told, everybody
# already at the table hears of him, and a last "/BJ CD" is answered); then the same deliveries made
# by a program of ours with the bare system calls they need and nothing else (perf_host bare),
# once as they are and once under a change watch on the directory such as the dealer's own.
# Usage: scripts/group_send_perf.sh [RUNS]   (default 3). Work directories under $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
users=254

cmake --preset default >/dev/null
cmake --build --preset default --target veldra perf_host >/dev/null
bin=build/default
veldra="${VELDRA:-$bin/veldra}"  # another build of the dealer may be measured the same way

dir=""
dealer=""
cleanup() { [ -n "$dealer" ] && kill "$dealer" 2>/dev/null; wait 2>/dev/null; [ -n "$dir" ] && rm -rf "$dir"; }
trap cleanup EXIT

fresh_host() {
  [ -n "$dir" ] && rm -rf "$dir"
  dir=$(mktemp -d)
  "$bin/perf_host" init "$dir" 255
  for node in $(seq 1 "$users"); do "$bin/perf_host" logon "$dir" "$node" "user$node"; done
}

for run in $(seq 1 "$runs"); do
  fresh_host
  "$veldra" "$dir" </dev/null >"$dir/dealer.log" 2>&1 &
  dealer=$!
  until grep -q "Waiting for people" "$dir/dealer.log" 2>/dev/null; do sleep 0.1; done
  printf 'run %s  ' "$run"; "$bin/perf_host" joinall "$dir" "$users"
  kill -TERM "$dealer"; wait "$dealer" || true; dealer=""
  fresh_host
  printf 'run %s  ' "$run"; "$bin/perf_host" bare "$dir" "$users"
  fresh_host
  printf 'run %s  ' "$run"; "$bin/perf_host" bare "$dir" "$users" watched
done
