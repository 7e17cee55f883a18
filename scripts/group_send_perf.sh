#!/usr/bin/env bash
# A group send measured end to end against its floor: 254 users send "/BJ ON" at once to the
# running dealer (node 255), whose answers are 32,386 deliveries (each joiner is told, everybody
# already at the table hears of him, and a last "/BJ CD" is answered); then the same deliveries made
# by a program of ours with the bare system calls they need and nothing else (perf_host bare),
# once as they are and once under a change watch on the directory such as the dealer's own.
# At the end: the medians per delivery and the dealer's ratio to the bare calls, raw, and beside it
# with the dealer's settle time taken out (the waits with which it reads its own commands, which
# the bare program has no need of).
# Usage: scripts/group_send_perf.sh [RUNS]   (default 3). Work directories under $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
users=254
# The dealer reads the users+1 commands in groups of up to 1024 marked slots (kSettleGroup) and
# waits one settle time of 20 ms (HostLink::settle) for each group.
settle_ms=20
settle_group=1024

cmake --preset default >/dev/null
cmake --build --preset default --target veldra perf_host >/dev/null
bin=build/default
veldra="${VELDRA:-$bin/veldra}"  # another build of the dealer may be measured the same way

dir=""
dealer=""
lines=$(mktemp)
cleanup() {
  [ -n "$dealer" ] && kill "$dealer" 2>/dev/null
  wait 2>/dev/null
  [ -n "$dir" ] && rm -rf "$dir"
  rm -f "$lines"
}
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
  printf 'run %s  ' "$run"; "$bin/perf_host" joinall "$dir" "$users" | tee -a "$lines"
  kill -TERM "$dealer"; wait "$dealer" || true; dealer=""
  fresh_host
  printf 'run %s  ' "$run"; "$bin/perf_host" bare "$dir" "$users" | tee -a "$lines"
  fresh_host
  printf 'run %s  ' "$run"; "$bin/perf_host" bare "$dir" "$users" watched | tee -a "$lines"
done

commands=$((users + 1))
groups=$(((commands + settle_group - 1) / settle_group))
awk -v groups="$groups" -v settle_ms="$settle_ms" '
  function median(list, n,   sorted, i, j, t) {
    for (i = 1; i <= n; ++i) sorted[i] = list[i]
    for (i = 2; i <= n; ++i)
      for (j = i; j > 1 && sorted[j - 1] > sorted[j]; --j) {
        t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
      }
    return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
  }
  { us = $(NF - 3) }
  /^dealer:/ { dealer[++d] = us; deliveries = $2 }
  /^bare calls:/ { bare[++b] = us }
  /^bare calls \(watched\):/ { watched[++w] = us }
  END {
    md = median(dealer, d); mb = median(bare, b); mw = median(watched, w)
    settle = groups * settle_ms * 1000 / deliveries
    printf "median of %d runs, per delivery: dealer %.2f us, bare calls %.2f us, watched %.2f us\n", d, md, mb, mw
    printf "dealer / bare: %.3f   dealer / bare watched: %.3f   (raw)\n", md / mb, md / mw
    printf "settle time: %d x %d ms = %.2f us per delivery; dealer without it / bare: %.3f   / bare watched: %.3f\n", \
      groups, settle_ms, settle, (md - settle) / mb, (md - settle) / mw
  }' "$lines"
