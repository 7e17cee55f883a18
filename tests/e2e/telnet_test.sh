#!/usr/bin/env bash
# End-to-end test of kavsim serve with Debian's own telnet client in a private tmux server: a
# person logs in as "Zoë" (UTF-8, from the terminal type, typed as keys), a friend in a second
# telnet is refused "李雷" and "Łukasz" and stays connected, and the two exchange lines with
# accents whole; she joins the table, sees another player's moves (a bot's) as they happen, plays
# her turn, sees the game end, and quits; the host's files hold the name in code page 437 and
# show the node free after the log-off.
#
#   bash tests/e2e/telnet_test.sh BUILD_DIR       (BUILD_DIR holds veldra and kavsim)
#
# Every wait has a deadline (generous: a loaded machine only makes it slower). Prints
# "N passed, N failed" and exits non-zero on a failure.
set -uo pipefail

build=$(cd "${1:?usage: telnet_test.sh BUILD_DIR}" && pwd)
export LC_ALL=C.UTF-8
source "$(dirname "$0")/shell_checks.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/veldra-telnet-test.XXXXXX")
server="veldra-telnet-test-$$"
pids=()

cleanup() {
  tmux -L "$server" kill-server 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

screen() { tmux -L "$server" capture-pane -p -t term -S -200 2>/dev/null; }
screen_and_log() {
  printf '%s\n' "--- screen:" "$(screen)" "--- server log:" "$(cat "$scratch/serve.log")"
}
show=screen_and_log

type_line() { tmux -L "$server" send-keys -t term -l "$1" && tmux -L "$server" send-keys -t term Enter; }

# The byte of NODE in NODEIDX2.TCH.
in_use() { od -An -tu1 -j "$1" -N1 "$scratch/work/NODEIDX2.TCH" | tr -d ' '; }

work="$scratch/work"
"$build/kavsim" init "$work" --nodes 8 >/dev/null
printf '[timing]\nnew_game_delay = 6\n' >"$scratch/quick.toml"  # the first deal after 6 s
"$build/veldra" --config "$scratch/quick.toml" "$work" 1 >"$scratch/dealer.log" 2>&1 &
pids+=($!)
"$build/kavsim" serve "$work" --listen 127.0.0.1:0 >"$scratch/serve.log" 2>&1 &
pids+=($!)
serve_pid=$!
port=""
for _ in $(seq 100); do
  port=$(grep -o 'listening on 127\.0\.0\.1:[0-9]*' "$scratch/serve.log" | cut -d: -f2)
  [ -n "$port" ] && break
  sleep 0.1
done
check "the server listens" test -n "$port"
"$build/kavsim" bot "$work" --node 2 --name Bruno --games 3 --seed 5 --think 300-600 \
  >"$scratch/bot.log" 2>&1 &
pids+=($!)

tmux -L "$server" -f /dev/null new-session -d -s term -x 100 -y 50 "telnet 127.0.0.1 $port"
tmux -L "$server" set-option -t term remain-on-exit on  # the last words stay to be read
check "the name is asked" until_seen 20 screen "Your name:"
type_line "Zoë"
check "Zoë is on the host" until_seen 10 screen "You are Zoë on node 3"
check "her name is in the host's files in code page 437" \
  bash -c "od -An -c -j $((3 * 124 + 2)) -N4 '$work/NODEIDX.TCH' | grep -q 'Z   o 211  \\\\0'"
check "the dealer is named" until_seen 10 screen "Blackjack Dealer is on node 1"

# A friend in a second terminal: names the host's code page cannot hold are refused with the
# sentence, and the client stays connected (no byte of them is taken for telnet's escape key);
# then a line with an accent goes from Zoë to him whole, both ways in eight bits.
tmux -L "$server" new-window -d -t term -n friend "telnet 127.0.0.1 $port"
tmux -L "$server" set-option -t term remain-on-exit on
friend() { tmux -L "$server" capture-pane -p -J -t term:friend -S -200 2>/dev/null; }
friend_types() { tmux -L "$server" send-keys -t term:friend -l "$1" && tmux -L "$server" send-keys -t term:friend Enter; }
show=friend
check "the friend is asked his name" until_seen 20 friend "Your name:"
friend_types "李雷"
check "李雷 is refused with the sentence" \
  until_seen 10 friend "The host's character set has no room for a character of that name; choose another\."
friend_types "Łukasz"
refusals() { friend | grep -c "no room for a character"; }
check "... and so is Łukasz" until_seen 10 refusals "^[2-9]"
not_escaped() { ! friend | grep -q "telnet>"; }
check "telnet never took a byte of them for its escape key" not_escaped
friend_types "Léon"
check "the friend is still connected and logs on as Léon" until_seen 10 friend "You are Léon on node 4"
type_line "café crème, señor"
check "Zoë's line reaches him whole" until_seen 10 friend "Zoë: café crème, señor"
friend_types "à bientôt"
show=screen_and_log
check "and his reaches her" until_seen 10 screen "Léon: à bientôt"
friend_types "/quit"
type_line "/bj on"
check "she sits down" until_seen 10 screen "will now be playing"
check "a game begins" until_seen 60 screen "game has begun|blackjack game has begun"
check "she sees Bruno's moves as he makes them" \
  until_seen 60 screen "Bruno (hits|stays|busts|doubles|splits|has a blackjack)"
if until_seen 60 screen "your turn|game is over"; then
  screen | grep -q "your turn" && type_line "/bj stay"
fi
check "the game ends" until_seen 60 screen "game is over"
type_line "/who"
check "/who lists the others" until_seen 10 screen "node 2: Bruno"
type_line "/quit"
check "she has left" until_seen 10 screen "You have left the host."
check "telnet sees the connection close" until_seen 10 screen "Connection closed by foreign host"
check "her node is free in the host's files" test "$(in_use 3)" = 0
check "the server logged her off" grep -q "Zoë (node 3, 127.0.0.1:[0-9]*) left" "$scratch/serve.log"
kill -TERM "$serve_pid"
check "the server ends in order on SIGTERM" wait "$serve_pid"

report
