#!/usr/bin/env bash
# The "/BJ CD" round trip of the dealer against the least possible answering loop
# (bench/least_dealer.cpp), timed by the same probe (perf_host roundtrip) in one run, in turns.
# Also prints each answerer's own CPU time per round trip (from /proc/PID/schedstat), which the
# load of other programs on the machine disturbs much less than the round trip's wall time.
# Usage: scripts/round_trip_perf.sh [ROUNDS] [ROUND_TRIPS]   (default 3 rounds of 500).
# The work directory is made under $TMPDIR (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-3}"
round_trips="${2:-500}"

cmake --preset default >/dev/null
cmake --build --preset default --target veldra perf_host least_dealer >/dev/null
bin=build/default
veldra="${VELDRA:-$bin/veldra}"

dir=$(mktemp -d)
answerer=""
cleanup() { [ -n "$answerer" ] && kill "$answerer" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
"$bin/perf_host" init "$dir" 255
"$bin/perf_host" logon "$dir" 1 Tester

measure() {  # NAME COMMAND...
  local name=$1; shift
  "$@" </dev/null >"$dir/answerer.log" 2>&1 &
  answerer=$!
  sleep 4  # past the answerer's start and log on (the dealer's takes a second)
  local before after
  before=$(awk '{print $1}' "/proc/$answerer/schedstat")
  printf '%-11s ' "$name"
  "$bin/perf_host" roundtrip "$dir" 1 "$round_trips"
  after=$(awk '{print $1}' "/proc/$answerer/schedstat")
  awk -v a="$after" -v b="$before" -v n="$round_trips" -v who="$name" \
    'BEGIN { printf "%-11s CPU per round trip: %.1f us\n", who, (a - b) / 1000 / n }'
  kill -TERM "$answerer"; wait "$answerer" || true; answerer=""
}

for round in $(seq 1 "$rounds"); do
  measure dealer "$veldra" "$dir"
  measure least_loop "$bin/least_dealer" "$dir"
done
