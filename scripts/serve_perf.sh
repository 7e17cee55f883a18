#!/usr/bin/env bash
# kavsim serve under load, against the same command through the host's files alone, in one run:
#   1. "/BJ CD" round trips through the files (perf_host roundtrip, as scripts/round_trip_perf.sh
#      times them), the dealer otherwise idle;
#   2. the same command over telnet from one user (bench/serve_load.cpp; ONE_USER_ROUNDS rounds,
#      default 50);
#   3. USERS telnet users at once (the host's limit is 254 beside the dealer), each sending
#      "/bj cd" and "/bj off" ROUNDS times: every command answered once and in order, the time
#      from a round's last byte on the socket to the CD answer on the socket, the server's memory
#      per connection (its peak resident size above the size before, per user) and its CPU;
#   4. 2 and 3 again over the web door's WebSocket (kavsim serve --web), where this kavsim has it.
# Each door has a server process of its own, so that each one's peak memory is its own. Where
# taskset is there and the machine has 3 processors or more, the dealer, the server and the load
# each run on a processor of their own (0, 1 and 2, or the three of SERVE_CPUS="D S L").
# Usage: scripts/serve_perf.sh [USERS] [ROUNDS] [FILE_ROUND_TRIPS]   (default 254 20 500).
# SERVE_DOORS="telnet" (or "web") runs one door alone.
# SERVE_PROFILE=DIR records the server's profile during each many-users run with perf (call
# graphs) into DIR/NAME.perf.data and prints its top entries (perf report --no-children).
# The work directory is made under $TMPDIR (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
users="${1:-254}"
rounds="${2:-20}"
round_trips="${3:-500}"

cmake --preset default >/dev/null
cmake --build --preset default --target veldra kavsim perf_host serve_load >/dev/null
bin=build/default

pin_dealer=() pin_server=() pin_load=()
read -r cpu_dealer cpu_server cpu_load <<<"${SERVE_CPUS:-0 1 2}"
if command -v taskset >/dev/null 2>&1 && [ "$(nproc)" -ge 3 ]; then
  pin_dealer=(taskset -c "$cpu_dealer") pin_server=(taskset -c "$cpu_server")
  pin_load=(taskset -c "$cpu_load")
  echo "(pinned: the dealer to processor $cpu_dealer, kavsim serve to $cpu_server, the load to $cpu_load)"
fi

dir=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
"$bin/kavsim" init "$dir/work" --nodes 255 >/dev/null
"${pin_dealer[@]}" "$bin/veldra" "$dir/work" 1 </dev/null >"$dir/dealer.log" 2>&1 &
pids+=($!)
dealer=$!
sleep 4  # past the dealer's first seconds, in which its message file's watch is not yet believed

cpu() { awk '{print $1}' "/proc/$1/schedstat"; }  # nanoseconds on a processor
kb() { awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status"; }

echo "== through the files alone (perf_host roundtrip, node 255)"
"${pin_load[@]}" "$bin/perf_host" logon "$dir/work" 255 Tester
"${pin_load[@]}" "$bin/perf_host" roundtrip "$dir/work" 255 "$round_trips"
"$bin/kavsim" drop "$dir/work" --node 255

# door NAME OPTION [LOAD_FLAG]: a server with that one door, one user, then USERS at once.
door() {
  local name=$1 option=$2 flag=${3:-}
  # Every user comes from this machine's one address: its bounds on log-ins are opened for them.
  "${pin_server[@]}" "$bin/kavsim" serve "$dir/work" "$option" 127.0.0.1:0 --max-users 254 \
    --logins-per-address 254 --logins-per-minute 100000 >"$dir/serve-$name.log" 2>&1 &
  local server=$!
  pids+=($server)
  local port=""
  for _ in $(seq 100); do
    port=$(grep -o 'listening on 127\.0\.0\.1:[0-9]*' "$dir/serve-$name.log" | cut -d: -f2 || true)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "kavsim serve did not start:"; cat "$dir/serve-$name.log"; exit 1; }
  sleep 1

  echo "== over $name, one user"
  "${pin_load[@]}" "$bin/serve_load" "$port" 1 "${ONE_USER_ROUNDS:-50}" $flag

  echo "== over $name, $users users at once"
  local rss_before cpu_before dealer_before start end cpu_after dealer_after hwm
  rss_before=$(kb "$server" VmRSS)
  cpu_before=$(cpu "$server")
  dealer_before=$(cpu "$dealer")
  local recorder=""
  if [ -n "${SERVE_PROFILE:-}" ]; then
    mkdir -p "$SERVE_PROFILE"
    perf record -q -g -o "$SERVE_PROFILE/${name// /_}.perf.data" -p "$server" 2>/dev/null &
    recorder=$!
    sleep 0.5
  fi
  start=$(date +%s.%N)
  SERVE_PID=$server "${pin_load[@]}" "$bin/serve_load" "$port" "$users" "$rounds" $flag
  end=$(date +%s.%N)
  if [ -n "$recorder" ]; then
    kill -INT "$recorder"
    wait "$recorder" || true
    echo "top entries of the server's profile (self time):"
    perf report -q --no-children --stdio -g none -i "$SERVE_PROFILE/${name// /_}.perf.data" \
      2>/dev/null | grep -v "^$" | head -25 || true
  fi
  cpu_after=$(cpu "$server")
  dealer_after=$(cpu "$dealer")
  hwm=$(kb "$server" VmHWM)
  awk -v b="$rss_before" -v h="$hwm" -v u="$users" -v c0="$cpu_before" -v c1="$cpu_after" \
    -v d0="$dealer_before" -v d1="$dealer_after" -v s="$start" -v e="$end" -v r="$rounds" 'BEGIN {
    printf "server memory: %d kB before, peak %d kB with %d users: %.1f kB per connection\n",
           b, h, u, (h - b) / u
    printf "server CPU with the log-ins and log-offs: %.2f s in %.1f s (%.0f%% of one core), %.0f us per command\n",
           (c1 - c0) / 1e9, e - s, 100 * (c1 - c0) / 1e9 / (e - s), (c1 - c0) / 1e3 / (2 * u * r)
    printf "dealer CPU: %.2f s (%.0f%% of one core), %.0f us per command\n",
           (d1 - d0) / 1e9, 100 * (d1 - d0) / 1e9 / (e - s), (d1 - d0) / 1e3 / (2 * u * r)
  }'
  if grep -q "does not read" "$dir/serve-$name.log"; then
    echo "dropped connections:"
    grep "does not read" "$dir/serve-$name.log"
  fi
  kill -TERM "$server"
  wait "$server" || { echo "kavsim serve did not end in order:"; tail "$dir/serve-$name.log"; exit 1; }
}

doors=${SERVE_DOORS:-telnet web}
[[ $doors == *telnet* ]] && door telnet --listen
if [[ $doors == *web* ]]; then
  if "$bin/kavsim" serve "$dir/none" --web 127.0.0.1:0 2>&1 | grep -q "without the web door"; then
    echo "== (this kavsim has no web door)"
  else
    door "the web" --web --web
  fi
fi
