#!/usr/bin/env bash
# Two dealers on two hosts sharing one SQLite bank, their tables kept busy by kavsim bots (no
# pause between games), the bank made unavailable and back three times (its filesystem, a small
# tmpfs, filled and freed), players leaving and returning, for MINUTES (default 20). Not part of
# CI: it takes long, and mounting the small filesystem needs root.
#
# Six players each play three games at one host, leave, and come back a moment later as a new run
# of a bot that knows only what the dealer tells it: each return must find the balance told
# before the leaving, also when the bank was down meanwhile. One handle (Gus) is at both tables
# at once the whole time: at host A from the start, never leaving; at host B leaving and coming
# back, so that B asks the bank for his seat again and again. His seat must stay A's throughout
# (sampled once a second).
#
# At the end the dealers are stopped, then the bots: every balance in the bank must equal the
# last one its player was told, and no handle may have been seated at the other table while its
# player sat at the first. Prints the figures; exits 1 when a check fails.
#   sudo bash scripts/bank_soak.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-20}
seconds=$((minutes * 60))
outage=20  # seconds each outage lasts: shorter than a seat's lease, so that no seat runs out

if [ "$(id -u)" != 0 ]; then
  echo "bank_soak.sh: mounting the bank's small filesystem needs root" >&2
  exit 2
fi
command -v sqlite3 >/dev/null || {
  echo "bank_soak.sh: installing sqlite3 (the command-line client) to read the bank"
  apt-get install -y --no-install-recommends sqlite3 >/dev/null
}
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target veldra kavsim >/dev/null

work=$(mktemp -d /tmp/bank_soak.XXXXXX)
small=$work/small
mkdir -p "$small"
mount -t tmpfs -o size=32m tmpfs "$small"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  umount -l "$small" 2>/dev/null || true
  echo "logs in $work"
}
trap cleanup EXIT

# The binaries copied, so that a build meanwhile does not change them under the run.
cp build/default/veldra build/default/kavsim "$work/"
veldra=$work/veldra
kavsim=$work/kavsim
bank=$small/bank.db

for host in A B; do
  "$kavsim" init "$work/$host" --nodes 8 >/dev/null
  printf '[bank]\npath = "%s"\n[timing]\nnew_game_delay = 1\n' "$bank" >"$work/$host.toml"
  "$veldra" --config "$work/$host.toml" "$work/$host" 1 >"$work/dealer_$host.log" 2>&1 &
  pids+=($!)
done
for host in A B; do
  for _ in $(seq 100); do
    grep -q "Logging onto KAV as node 1" "$work/dealer_$host.log" && break
    sleep 0.1
  done
done

# The last balance a bot's log says its player was told ("" when none).
# (A balance the dealer answered, or the one a result it told leaves.)
last_told() {
  grep -oE '(dealer says |: balance |, balance )-?[0-9]+$|dealer says -?[0-9]+' "$1" | tail -1 |
    grep -oE -- '-?[0-9]+$' || true
}

# A player who plays three games, leaves the host, and comes back a moment later, as a new run of
# the bot that knows nothing but what the dealer tells it, until the soak stops. Each return must
# find the balance he was told before he left.
player() {
  local name=$1 host=$2 node=$3 seed=$4 run=0 last="" first told
  while [ ! -e "$work/stop" ]; do
    run=$((run + 1))
    local log=$work/bot_${name}_$run.log
    "$kavsim" bot "$work/$host" --node "$node" --name "$name" --seed $((seed * 1000 + run)) \
      --think 20-80 --games 3 --bank >"$log" 2>&1 &
    echo $! >"$work/pid_$name"
    wait $! || true
    first=$(grep -oE ': balance -?[0-9]+$' "$log" | head -1 | grep -oE -- '-?[0-9]+$' || true)
    if [ -n "$last" ] && [ -n "$first" ] && [ "$first" != "$last" ]; then
      echo "$name, run $run: came back to $first, was told $last" >>"$work/jumps"
    fi
    told=$(last_told "$log")
    [ -n "$told" ] && last=$told
    echo "$last" >"$work/told_$name"
    echo "$run" >"$work/runs_$name"
    sleep 1
  done
}

handles=(Ann Bob Cid Dan Eve Fay)
hosts=(A A A B B B)
nodes=(2 3 4 2 3 4)
loops=()
for i in "${!handles[@]}"; do
  player "${handles[$i]}" "${hosts[$i]}" "${nodes[$i]}" "$i" &
  loops+=($!)
done
# Gus at A from the start, never leaving; and at B, coming back again and again (without
# --bank: there he plays without it).
"$kavsim" bot "$work/A" --node 5 --name Gus --seed 7 --think 20-80 --bank >"$work/bot_Gus.log" 2>&1 &
gus_a=$!
pids+=($gus_a)
sleep 2
"$kavsim" bot "$work/B" --node 5 --name Gus --seed 99 --think 20-80 --misbehave leave \
  >"$work/bot_Gus_B.log" 2>&1 &
gus_b=$!
pids+=($gus_b)

owner_a=""
moved=0
samples=0
outages=0
start=$(date +%s)
next_outage=$((seconds / 4))
while [ $(($(date +%s) - start)) -lt "$seconds" ]; do
  elapsed=$(($(date +%s) - start))
  if [ "$outages" -lt 3 ] && [ "$elapsed" -ge "$next_outage" ]; then
    outages=$((outages + 1))
    echo "outage $outages at ${elapsed}s: the bank's filesystem is full for ${outage}s"
    dd if=/dev/zero of="$small/filler" bs=4k 2>/dev/null || true
    sleep "$outage"
    rm -f "$small/filler"
    next_outage=$((next_outage + seconds / 4))
  fi
  owner=$(sqlite3 -cmd '.timeout 1000' "$bank" "SELECT owner FROM seats WHERE key = 'gus'" \
    2>/dev/null || echo "?")
  if [ "$owner" != "?" ] && [ -n "$owner" ]; then
    samples=$((samples + 1))
    [ -z "$owner_a" ] && owner_a=$owner
    if [ "$owner" != "$owner_a" ]; then
      moved=$((moved + 1))
      echo "at ${elapsed}s Gus is seated by $owner while he sits at $owner_a" >&2
    fi
  fi
  sleep 1
done

# The dealers stop first: a game they cut short is neither settled nor told, and a player who
# leaves a table without a dealer forfeits nothing (one who leaves in the middle of a game
# forfeits his standing stakes unsaid, which his books would not show).
touch "$work/stop"
for pid in "${pids[@]:0:2}"; do kill -TERM "$pid" 2>/dev/null || true; done
for pid in "${pids[@]:0:2}"; do wait "$pid" 2>/dev/null || true; done
for name in "${handles[@]}"; do kill -TERM "$(cat "$work/pid_$name")" 2>/dev/null || true; done
kill -TERM "$gus_a" "$gus_b" 2>/dev/null || true
for pid in "${loops[@]}" "$gus_a" "$gus_b"; do wait "$pid" 2>/dev/null || true; done
echo "$(last_told "$work/bot_Gus.log")" >"$work/told_Gus"
echo 1 >"$work/runs_Gus"

failed=0
echo "minutes: $minutes, outages: $outages of ${outage}s each"
printf '%-6s %6s %6s %6s %6s %10s\n' handle told bank runs games mismatches
for name in "${handles[@]}" Gus; do
  told=$(cat "$work/told_$name")
  key=$(echo "$name" | tr 'A-Z' 'a-z')
  held=$(sqlite3 -cmd '.timeout 2000' "$bank" "SELECT balance FROM accounts WHERE key = '$key'")
  logs=("$work"/bot_"$name"_*.log)
  [ "$name" = Gus ] && logs=("$work/bot_Gus.log")
  games=$(cat "${logs[@]}" | grep -c 'game .* begins' || true)
  mismatches=$(cat "${logs[@]}" | grep -c 'MISMATCH' || true)
  printf '%-6s %6s %6s %6s %6s %10s\n' "$name" "${told:-none}" "${held:-none}" \
    "$(cat "$work/runs_$name")" "$games" "$mismatches"
  if [ -z "$told" ] || [ "$told" != "$held" ] || [ "$mismatches" != 0 ]; then failed=1; fi
done
jumps=0
[ -e "$work/jumps" ] && jumps=$(wc -l <"$work/jumps") && cat "$work/jumps"
echo "returns that found another balance than the one told before leaving: $jumps"
[ "$jumps" = 0 ] || failed=1
seats=$(sqlite3 "$bank" "SELECT count(*) FROM seats")
echo "Gus at B: $(grep -c 'back on the host' "$work/bot_Gus_B.log" || true) returns, each a new" \
  "claim of his seat; his seat sampled $samples times, at the other table $moved times"
echo "seats held after the end: $seats"
echo "dealer A: $(grep -c 'The bank cannot be used' "$work/dealer_A.log" || true) times down," \
  "$(grep -c 'The bank is back' "$work/dealer_A.log" || true) times back"
echo "dealer B: $(grep -c 'The bank cannot be used' "$work/dealer_B.log" || true) times down," \
  "$(grep -c 'The bank is back' "$work/dealer_B.log" || true) times back"
[ "$moved" = 0 ] && [ "$seats" = 0 ] && [ "$samples" -gt 0 ] || failed=1
if [ "$failed" = 0 ]; then echo "bank_soak: every balance as told, no handle seated twice"; fi
exit "$failed"
