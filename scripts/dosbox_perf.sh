#!/usr/bin/env bash
# "/BJ CD" round trips from the DOS side (DOSPEER under DOSBox) and from our Linux host side
# (perf_host), one after the other against the same dealer in the same work directory; and what
# DOSBox and the dealer cost in CPU while the DOS side only waits.
# Usage: scripts/dosbox_perf.sh [ROUND_TRIPS] [IDLE_SECONDS]; DOSBOX_CYCLES="fixed 20000" runs
# DOSBox at that speed instead of cycles=max.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dosbox_conf.sh
round_trips="${1:-300}"
idle_seconds="${2:-10}"

bash scripts/setup.sh
bash scripts/dosbox_setup.sh
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
bin=build/default
[ -f "$bin/tools/dospeer/DOSPEER.COM" ] || { echo "DOSPEER.COM was not built (is bcc there?)"; exit 1; }

dir=$(mktemp -d)
cleanup() {
  for pid in ${dealer:-} ${dos:-}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

"$bin/perf_host" init "$dir" 8
"$bin/perf_host" logon "$dir" 3 Linux
cp "$bin/tools/dospeer/DOSPEER.COM" "$dir/"
cat >"$dir/SCRIPT.TXT" <<SCRIPT
LOGON 2 Dos
MARK logged on
EXPECT 2 20 Game Module Active
MARK idle
WAIT $idle_seconds
MARK busy
ROUNDTRIP 2 $round_trips
SCRIPT
dosbox_conf "$dir" "${DOSBOX_CYCLES:-max}" auto >"$dir/DOSBOX.CNF"

log="$dir/DOSPEER.LOG"
wait_for() {  # a line of the peer's log, for at most 60 s
  for _ in $(seq 6000); do
    grep -q "$1" "$log" 2>/dev/null && return 0
    sleep 0.01
  done
  echo "the peer never logged: $1"; cat "$log"; exit 1
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

HOME="$dir" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf "$dir/DOSBOX.CNF" -exit \
  </dev/null >"$dir/dosbox.out" 2>&1 &
dos=$!
wait_for "MARK logged on"
"$bin/veldra" "$dir" 1 </dev/null >"$dir/dealer.log" 2>&1 &
dealer=$!

wait_for "MARK idle"
dos_before=$(cpu_ticks "$dos"); dealer_before=$(cpu_ticks "$dealer"); t0=$(date +%s%N)
wait_for "MARK busy"
dos_after=$(cpu_ticks "$dos"); dealer_after=$(cpu_ticks "$dealer"); t1=$(date +%s%N)
hz=$(getconf CLK_TCK)
awk -v d="$((dos_after - dos_before))" -v v="$((dealer_after - dealer_before))" \
    -v s="$(( (t1 - t0) / 1000000 ))" -v hz="$hz" \
  'BEGIN { s /= 1000; printf "while the DOS side waits (%.1f s): DOSBox %.0f%% of one core, dealer %.2f%%\n", s, 100 * d / hz / s, 100 * v / hz / s }'

wait_for "^ROUNDTRIP 2"
t0=$(date +%s%N)
wait_for "^ROUNDTRIPS [0-9]* in "
t1=$(date +%s%N)
wait_for "^ROUNDTRIPS .* p50"
printf 'DOS side, through DOSBox: '
grep "^ROUNDTRIPS .* p50" "$log" | tr -d "\r" | sed 's/^ROUNDTRIPS //'
echo "  all $round_trips by the DOS clock: $(grep "^ROUNDTRIPS [0-9]* in " "$log" | tr -d "\r" | sed 's/.* in //');" \
  "by the Linux clock: $(( (t1 - t0) / 1000000 )) ms (each with the peer's log line of its answer)"
wait "$dos" || true
dos=
printf 'Linux host side:          '
"$bin/perf_host" roundtrip "$dir" 3 "$round_trips"
kill -TERM "$dealer"
wait "$dealer" && echo "dealer logged off, exit code 0"
dealer=
