#!/usr/bin/env bash
# The "/BJ CD" round trip of the dealer, without and with the bank, against the least possible
# answering loop (bench/least_dealer.cpp), timed by the same probe (perf_host roundtrip) in one
# run, in turns. The loop runs twice: taking each record at its first read (least_loop), and
# taking it by the dealer's rule, two reads the dealer's default settle time apart (least_settle),
# the least loop that a host's records written in parts cannot fool.
# Also prints each answerer's own CPU time per round trip (from /proc/PID/schedstat), which the
# load of other programs on the machine disturbs much less than the round trip's wall time, and
# at the end the median of the rounds and the dealer's ratio to each loop.
# With taskset and two processors or more, the answerer and the probe each run on a processor of
# their own (the last two), which keeps the rounds much closer to one another.
# Usage: scripts/round_trip_perf.sh [ROUNDS] [ROUND_TRIPS]   (default 5 rounds of 500).
# The work directory is made under $TMPDIR (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-5}"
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

answerer_cpu=()
probe_cpu=()
cpus=$(nproc)
if command -v taskset >/dev/null && [ "$cpus" -ge 2 ]; then
  answerer_cpu=(taskset -c $((cpus - 1)))
  probe_cpu=(taskset -c $((cpus - 2)))
fi

measure() {  # NAME COMMAND...
  local name=$1; shift
  "${answerer_cpu[@]}" "$@" </dev/null >"$dir/answerer.log" 2>&1 &
  answerer=$!
  sleep 4  # past the answerer's start and log on (the dealer's takes a second)
  local before after
  before=$(awk '{print $1}' "/proc/$answerer/schedstat")
  printf '%-12s ' "$name"
  "${probe_cpu[@]}" "$bin/perf_host" roundtrip "$dir" 1 "$round_trips"
  after=$(awk '{print $1}' "/proc/$answerer/schedstat")
  awk -v a="$after" -v b="$before" -v n="$round_trips" -v who="$name" \
    'BEGIN { printf "%-12s CPU per round trip: %.1f us\n", who, (a - b) / 1000 / n }' |
    tee -a "$dir/cpu.txt"
  kill -TERM "$answerer"; wait "$answerer" || true; answerer=""
}

# The dealer once more with the bank on (an SQLite file beside the work directory).
printf '[bank]\npath = "%s"\n' "$dir/bank.db" >"$dir/bank.toml"

for round in $(seq 1 "$rounds"); do
  measure dealer "$veldra" "$dir"
  measure dealer_bank "$veldra" --config "$dir/bank.toml" "$dir"
  measure least_loop "$bin/least_dealer" "$dir"
  measure least_settle "$bin/least_dealer" "$dir" --settle 20
done

# The median of each answerer's rounds, and of the dealer's ratio to each loop in the same round
# (the machine's state drifts between rounds more than within one).
awk '
  { cpu[$1, ++n[$1]] = $6 }
  function median(values, m,   i, j, t) {
    for (i = 2; i <= m; ++i)
      for (j = i; j > 1 && values[j - 1] > values[j]; --j) {
        t = values[j]; values[j] = values[j - 1]; values[j - 1] = t
      }
    return (m % 2) ? values[(m + 1) / 2] : (values[m / 2] + values[m / 2 + 1]) / 2
  }
  END {
    m = n["dealer"]
    split("dealer dealer_bank least_loop least_settle", order, " ")
    printf "median CPU per round trip (us):"
    for (k = 1; k <= 4; ++k) {
      for (i = 1; i <= m; ++i) v[i] = cpu[order[k], i]
      printf " %s %.1f", order[k], median(v, m)
    }
    for (i = 1; i <= m; ++i) s[i] = cpu["dealer", i] / cpu["least_settle", i]
    for (i = 1; i <= m; ++i) l[i] = cpu["dealer", i] / cpu["least_loop", i]
    printf "\nmedian of the rounds: dealer / least_settle %.2f, dealer / least_loop %.2f\n",
           median(s, m), median(l, m)
  }' "$dir/cpu.txt"
