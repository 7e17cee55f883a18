#!/usr/bin/env bash
# Whole-process figures of the dealer: idle CPU, "/BJ CD" round trips, peak memory; then the
# in-process benchmarks. Usage: scripts/perf.sh [IDLE_SECONDS] [ROUND_TRIPS]
# The work directory is made under $TMPDIR (default /tmp): run it on the disk you care about.
set -euo pipefail
cd "$(dirname "$0")/.."
idle_seconds="${1:-30}"
round_trips="${2:-500}"

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
bin=build/default

dir=$(mktemp -d)
cleanup() { [ -n "${dealer:-}" ] && kill "$dealer" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT

"$bin/perf_host" init "$dir" 255
"$bin/perf_host" logon "$dir" 1 Tester
"$bin/veldra" "$dir" </dev/null >"$dir/dealer.log" 2>&1 &
dealer=$!
sleep 2

# CPU time in nanoseconds, as the scheduler counts it; how often the dealer was put to sleep and
# woken (its context switches).
cpu_ns() { awk '{print $1}' "/proc/$dealer/schedstat"; }
switches() { awk '/ctxt_switches/ { n += $2 } END { print n }' "/proc/$dealer/status"; }
before=$(cpu_ns); switches_before=$(switches)
sleep "$idle_seconds"
after=$(cpu_ns); switches_after=$(switches)
awk -v a="$after" -v b="$before" -v s="$idle_seconds" -v w="$((switches_after - switches_before))" \
  'BEGIN { printf "idle CPU over %d s: %.4f%% of one core (%.2f ms), %.2f wake-ups a second\n", s, 100 * (a - b) / 1e9 / s, (a - b) / 1e6, w / s }'

"$bin/perf_host" roundtrip "$dir" 1 "$round_trips"
grep -E 'VmHWM|VmRSS' "/proc/$dealer/status" | tr -s ' \t' ' ' | sed 's/^/dealer memory: /'

kill -TERM "$dealer"
wait "$dealer" && echo "dealer logged off, exit code 0"
dealer=

# The same round trips with a dealer that gets no file-change notifications (as on a network
# share): started in a user namespace that allows no inotify instance.
if unshare -Ur true 2>/dev/null; then
  unshare -Ur sh -c 'echo 0 > /proc/sys/user/max_inotify_instances && exec "$0" "$1"' \
    "$bin/veldra" "$dir" </dev/null >"$dir/dealer2.log" 2>&1 &
  dealer=$!
  sleep 2
  printf 'without notifications: '
  "$bin/perf_host" roundtrip "$dir" 1 "$round_trips"
  kill -TERM "$dealer"
  wait "$dealer" || true
  dealer=
else
  echo "without notifications: not measured (no user namespaces here)"
fi

"$bin/bench_hostlink" --benchmark_min_time=0.5
"$bin/bench_engine" --benchmark_min_time=1
