#!/usr/bin/env bash
# End-to-end test of scripts/play.sh as a person meets it: the whole table in a terminal of 80x24,
# 120x40 and 200x60, each a private tmux server (the "terminal") in which play.sh starts its own.
# For each size: the dealer's screen is shown whole (its row 25 read back), the person sees it
# (beside the chat, or behind the key in the status bar), the chat holds a whole "/bj help", the
# status bar's hints stay whole beside the longest name, a name in another script reaches the
# dealer's screen and SCAN as the same characters, and ESC in the dealer's screen gives the chat's
# notice, the offer of a new dealer and a status bar that says so. Then the table ends three ways:
# Q in the offer, a new dealer and /quit, a killed dealer and /quit. kavsim chat shows no colour
# for NO_COLOR or TERM=dumb, and its keys (ESC, arrows, history) edit the line; play.sh refuses a
# name the chat cannot use before it starts; without a terminal it shows the bots' game line by
# line as it goes and their balances beside the dealer's.
#
#   bash tests/e2e/play_test.sh BUILD_DIR       (BUILD_DIR holds veldra and kavsim)
#
# Every wait has a deadline (generous: a loaded machine only makes it slower). Prints
# "N passed, N failed" and exits non-zero on a failure.
set -uo pipefail

build=$(cd "${1:?usage: play_test.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
export PLAY_BUILD="$build" LC_ALL=C.UTF-8
source "$root/tests/e2e/shell_checks.sh"
servers=()
scratch=$(mktemp -d "${TMPDIR:-/tmp}/veldra-play-test.XXXXXX")

cleanup() {
  for s in "${servers[@]}"; do
    tmux -L "$s" kill-server 2>/dev/null
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$s"
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

# until_ok SECONDS COMMAND...: waits until COMMAND succeeds.
until_ok() {
  local tenths=$(($1 * 10))
  shift
  while [ "$tenths" -gt 0 ]; do
    "$@" 2>/dev/null && return 0
    sleep 0.1
    tenths=$((tenths - 1))
  done
  return 1
}

# One terminal of W x H running play.sh; sets outer (its server), inner (play.sh's server) and
# work (the table's work directory).
start_table() {
  local w=$1 h=$2 pid tenths=300
  outer="veldra-play-test-$$-$w"
  servers+=("$outer")
  tmux -L "$outer" -f /dev/null new-session -d -s term -x "$w" -y "$h" \
    "exec env PLAY_NAME=$(printf '%q' "$name") ${serve:+PLAY_SERVE=$serve} bash $(printf '%q' "$root/scripts/play.sh")"
  tmux -L "$outer" set-option -t term status off
  tmux -L "$outer" set-option -t term remain-on-exit on
  pid=$(tmux -L "$outer" display -p -t term '#{pane_pid}')
  inner="veldra-table-$pid"
  servers+=("$inner")
  while [ "$tenths" -gt 0 ] && ! dealer_pane >/dev/null; do sleep 0.1; tenths=$((tenths - 1)); done
  work=$(tmux -L "$inner" list-panes -a -F '#{pane_start_command}' | grep -o '/[^ ]*/dealer\.sh' |
    head -n 1)
  work=${work%/dealer.sh}
}

seen() { tmux -L "$outer" capture-pane -p -t term; }  # what the person sees
dealer_pane() {
  tmux -L "$inner" list-panes -a -F '#{pane_start_command} #{pane_id}' 2>/dev/null |
    awk '/dealer\.sh/ { print $NF; found = 1 } END { exit !found }'
}
chat_pane() {
  tmux -L "$inner" list-panes -a -F '#{pane_start_command} #{pane_id}' 2>/dev/null |
    awk '/chat\.sh/ { print $NF }'
}
dealer_screen() { tmux -L "$inner" capture-pane -p -t "$(dealer_pane)"; }
chat_text() { tmux -L "$inner" capture-pane -p -J -S -200 -t "$(chat_pane)"; }
# The chat's lines as one, for a sentence that the chat breaks at blanks to fit its pane.
chat_joined() { chat_text | sed 's/ *$//' | paste -sd' '; }
pane_size() { tmux -L "$inner" display -p -t "$1" '#{pane_width}x#{pane_height}'; }
chat() { tmux -L "$inner" send-keys -t "$(chat_pane)" -l "$1"; tmux -L "$inner" send-keys -t "$(chat_pane)" Enter; }

screen_is_whole() {  # the dealer's 25 rows: title, box corners, the status row
  local row
  mapfile -t row < <(dealer_screen | sed 's/ *$//')
  [ "${row[24]:-}" = " Press <ESC> to deactivate blackjack" ] && [[ "${row[0]}" == *"VELDRA v2.00"* ]] &&
    [ "${row[2]:4:1}" = "┌" ] && [ "${row[20]:73:1}" = "┘" ] && [ "${row[21]:6:1}" = "░" ]
}

# The dealer's 25 rows stand, as they are, at the start of the rows the person sees.
person_sees_whole_screen() {
  local screen view i
  mapfile -t screen < <(dealer_screen | sed 's/ *$//')
  mapfile -t view < <(seen)
  [ "${#screen[@]}" -ge 25 ] || return 1
  for i in $(seq 0 24); do
    [[ "${view[$i]}" == "${screen[$i]}"* ]] || return 1
  done
}

# The chat's pane holds the whole answer to "/bj help": from the line typed to the prompt after
# it, as many rows as the pane has or fewer.
help_fits() {
  local rows height
  rows=$(tmux -L "$inner" capture-pane -p -S -200 -t "$(chat_pane)" |
    awk '/> \/bj help$/ { start = NR } start && /hand #1 is assumed\.$/ { end = NR }
         end && NR > end && />/ { print NR - start + 1; exit }')
  height=$(tmux -L "$inner" display -p -t "$(chat_pane)" '#{pane_height}')
  [ -n "$rows" ] && [ "$rows" -le "$height" ]
}
# The status bar's hints, whole, on the last row the person sees.
status_says() { [[ "$(seen | tail -n 1)" == *"$1" ]]; }

# Counts of the chat's notices; the chat breaks them where its pane is narrow.
notices() { [ "$(chat_text | grep -c "^The blackjack dealer has left the host:")" -ge "$1" ]; }
dealers_here() { [ "$(chat_text | grep -c "^Blackjack Dealer is on node 1\. Join the")" -ge "$1" ]; }
size_at_least() { local s; s=$(pane_size "$(dealer_pane)"); [ "${s%x*}" -ge 80 ] && [ "${s#*x}" -ge 25 ]; }
exited() {  # play.sh has ended, its server with it
  local tenths=300
  while [ "$tenths" -gt 0 ]; do
    [ "$(tmux -L "$outer" display -p -t term '#{pane_dead}')" = 1 ] && return 0
    sleep 0.1
    tenths=$((tenths - 1))
  done
  return 1
}

for size in 80x24 120x40 200x60; do
  w=${size%x*}
  h=${size#*x}
  echo "--- a terminal of $size"
  # The longest name a user may have in 80 columns, where the status bar has least room.
  name="Zoë Ünal"
  [ "$size" = 80x24 ] && name="Zoë Ünal Maximiliane Bergström"
  serve=""
  [ "$size" = 120x40 ] && serve=127.0.0.1:0  # open to telnet, on a free port of this machine
  start_table "$w" "$h"
  show=seen
  check "$size: the dealer's pane is at least 80x25" size_at_least
  show=dealer_screen
  check "$size: the dealer's screen is whole, row 25 included" \
    until_ok 20 screen_is_whole
  check "$size: the chat greets $name" until_seen 20 chat_text "You are $name on node 5"
  if [ -n "$serve" ]; then
    opened='^The table is open to telnet on 127\.0\.0\.1:[1-9][0-9]*, this address only: friends join with "telnet 127\.0\.0\.1 [1-9][0-9]*"'
    show=chat_text
    check "$size: the chat's first lines say where friends join, and which interface is open" \
      until_seen 5 chat_joined "$opened"
    port=$(chat_joined | sed -n 's/^The table is open to telnet on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' | head -n 1)
    show=seen
    check "$size: ... and so does the status bar" until_seen 5 seen "telnet: 127\.0\.0\.1 $port "
    check "$size: ... and a friend is welcome there" \
      bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && timeout 10 grep -aq Welcome <&3"
  fi
  chat "/bj help"
  show=chat_text
  check "$size: the chat shows the whole of /bj help at once" until_ok 20 help_fits

  show=seen
  if [ "$size" = 80x24 ]; then
    check "$size: the status bar names the key to the dealer's screen, whole beside a long name" \
      until_ok 5 status_says " F2: the dealer's screen   /quit ends the table"
    tmux -L "$outer" send-keys -t term F2
    check "$size: F2 shows the dealer's screen, and the status bar what ESC does there" \
      until_ok 5 status_says " ESC ends the dealer   F2: your chat"
    check "$size: ... from its title row down" until_seen 5 seen "^ *VELDRA v2.00"
    tmux -L "$outer" send-keys -t term F2
    check "$size: F2 brings the chat back" until_seen 5 seen "^$name>"
  else
    check "$size: the person sees the dealer's whole screen beside the chat" \
      until_ok 10 person_sees_whole_screen
    tmux -L "$outer" send-keys -t term F2
    check "$size: F2 goes to the dealer's screen, and the status bar says what ESC does there" \
      until_ok 5 status_says " ESC ends the dealer   F2: your chat"
    tmux -L "$outer" send-keys -t term F2
    check "$size: F2 goes back to the chat" \
      until_ok 5 status_says " F2: the dealer's screen   /quit ends the table"
  fi
  if [ "$size" = 120x40 ]; then
    tmux -L "$outer" resize-window -t term -x 150 -y 50
    check "$size: a terminal grown to 150x50 keeps the dealer's pane at 80x25" \
      until_ok 5 bash -c "[ \"\$(tmux -L $inner display -p -t $(dealer_pane) '#{pane_width}x#{pane_height}')\" = 80x25 ]"
    tmux -L "$outer" resize-window -t term -x "$w" -y "$h"
  fi

  chat "/bj on"
  chat "/Bj  Scan"
  show=chat_text
  if [ "$name" = "Zoë Ünal" ]; then
    check "$size: SCAN shows the name as typed, lined up as 8 characters" \
      until_seen 20 chat_text "^Zoë Ünal {26}( No|Yes) +1000"
  else
    check "$size: SCAN shows the name as typed" until_seen 20 chat_text "^$name +( No|Yes) +1000"
  fi
  show=dealer_screen
  check "$size: the dealer's screen shows the same name" \
    until_seen 10 dealer_screen "$name joins the blackjack game."

  tmux -L "$inner" send-keys -t "$(dealer_pane)" Escape
  show=chat_text
  check "$size: ESC in the dealer's screen gives the chat's notice" \
    until_seen 20 chat_text "The blackjack dealer has left the host:"  # the chat breaks after it
  show=seen
  check "$size: the dealer's pane comes forward and offers a new dealer or the end" \
    until_seen 10 seen "Press N for a new dealer, or Q to end the table"
  check "$size: ... and so does the status bar there" \
    until_ok 5 status_says " N: a new dealer   Q: end the table   F2: chat"
  tmux -L "$outer" send-keys -t term F2
  check "$size: in the chat the status bar says how to get a new dealer" \
    until_ok 5 status_says " F2 and N: a new dealer   /quit ends the table"
  tmux -L "$outer" send-keys -t term F2
  until_ok 5 status_says " N: a new dealer   Q: end the table   F2: chat"  # back in his pane

  case $size in
    80x24)
      tmux -L "$outer" send-keys -t term q
      check "$size: Q ends the table" exited
      check "$size: ... and shows the balances" until_seen 5 seen "player +counted +dealer says"
      check "$size: ... of the three bots" \
        test "$(seen | grep -cE "^  (Alice|Bruno|Chloe) ")" -eq 3
      ;;
    120x40)
      tmux -L "$outer" send-keys -t term n
      show=chat_text
      check "$size: N brings a new dealer, and the chat says so" until_ok 20 dealers_here 2
      show=seen
      check "$size: the new dealer's screen is whole" until_ok 20 screen_is_whole
      chat "/quit"
      check "$size: /quit ends the table" exited
      ;;
    200x60)
      # A dealer killed outright keeps his node: the host drops him, and the chat says so.
      tmux -L "$outer" send-keys -t term n
      show=chat_text
      check "$size: N brings a new dealer" until_ok 20 dealers_here 2
      kill -KILL "$(cat "$work/dealer.pid")"
      check "$size: a killed dealer has lost the line" \
        until_seen 20 chat_text "\*\*\* Blackjack Dealer has lost the line."
      check "$size: ... and the chat tells again that nobody deals" until_ok 10 notices 2
      show=seen
      check "$size: the dealer's pane tells of the fault and offers a new dealer" \
        until_seen 10 seen "ended with a fault \(exit code 137\)"
      chat "/quit"
      check "$size: /quit ends a table without a dealer" exited
      ;;
  esac
  show=seen
  check "$size: the table's tmux server is gone" bash -c "! tmux -L $inner has-session 2>/dev/null"
  check "$size: the work directory is gone" test ! -e "$work"
done

# --- kavsim chat and colour ---------------------------------------------------------------------
# A user named with a colour code arrives: a colour escape shows only where colour is allowed.
"$build/kavsim" init "$scratch/host" --nodes 4 >/dev/null
colour_case() {  # colour_case EXPECT(colour|plain) ENV...
  local expect=$1 s="veldra-play-test-$$-colour-$passed-$failed"
  shift
  servers+=("$s")
  tmux -L "$s" -f /dev/null new-session -d -s c -x 100 -y 10 \
    "exec env $* $(printf '%q' "$build/kavsim") chat $(printf '%q' "$scratch/host") --node 1 --name Ann"
  until_seen 10 "tmux -L $s capture-pane -p -t c" "You are Ann" || return 1
  "$build/kavsim" chat "$scratch/host" --node 2 --name '^A^nRed' </dev/null >/dev/null
  until_seen 10 "tmux -L $s capture-pane -p -t c" "Red has left" || return 1
  local escaped
  escaped=$(tmux -L "$s" capture-pane -p -e -t c)
  tmux -L "$s" kill-server  # Ann logs off on the hang-up; the next case takes her node again
  until_ok 5 test "$(od -An -tu1 -j 1 -N 1 "$scratch/host/NODEIDX2.TCH" | tr -d ' ')" = 0
  if [ "$expect" = colour ]; then grep -q $'\e\\[[0-9;]*9[0-7]m' <<<"$escaped"
  else ! grep -q $'\e\\[[0-9;]*[34-9][0-7]m' <<<"$escaped"; fi
}
show=""
check "kavsim chat: colours on a colour terminal" colour_case colour TERM=xterm-256color
check "kavsim chat: none with NO_COLOR" colour_case plain TERM=xterm-256color NO_COLOR=1
check "kavsim chat: none with TERM=dumb" colour_case plain TERM=dumb

# --- kavsim chat's keys ------------------------------------------------------------------------------
# A user at a terminal beside a dealer: ESC and a pause before a command take nothing from it; a
# line mended with an arrow key, and one called back from the history, reach the dealer as meant.
keys="veldra-play-test-$$-keys"
servers+=("$keys")
"$build/kavsim" init "$scratch/keys" --nodes 4 >/dev/null
"$build/veldra" "$scratch/keys/" 1 </dev/null >"$scratch/keys-dealer.log" 2>&1 &
keys_dealer=$!
until_ok 20 test "$(od -An -tu1 -j 1 -N 1 "$scratch/keys/NODEIDX2.TCH" | tr -d ' ')" = 1
tmux -L "$keys" -f /dev/null new-session -d -s k -x 100 -y 30 \
  "exec $(printf '%q' "$build/kavsim") chat $(printf '%q' "$scratch/keys") --name Ann"
keys_text() { tmux -L "$keys" capture-pane -p -J -S -200 -t k; }
type_keys() { tmux -L "$keys" send-keys -t k "$@"; }
answers() { [ "$(keys_text | grep -cE "^You have -?[0-9]+ Cyberdollars\.$")" -eq "$1" ]; }
show=keys_text
until_seen 10 keys_text "Blackjack Dealer is on node 1" >/dev/null
type_keys Escape
sleep 0.3  # a pause longer than any escape sequence takes
type_keys -l "/bj cd"
type_keys Enter
check "chat keys: ESC, a pause, then /bj cd: the dealer answers" until_ok 20 answers 1
type_keys -l "/bj n"
type_keys Left
type_keys -l "o"
type_keys Enter
check "chat keys: a line mended with the left arrow (/bj n, Left, o) is /bj on" \
  until_seen 20 keys_text "^Ok, you will now be playing in the next blackjack game!$"
type_keys Up Up Enter
check "chat keys: Up twice calls back /bj cd" until_ok 20 answers 2
kill -TERM "$keys_dealer"
wait "$keys_dealer"
tmux -L "$keys" kill-server

# --- names play.sh cannot use ---------------------------------------------------------------------
# Each ends play.sh with exit code 64 and the chat's reason, before any table starts.
long_name=$(printf 'N%.0s' $(seq 35))
no_room="The host's character set has no room for a character of that name"
refused_names=("$long_name|a name has 1 to 30 characters" "Łukasz|$no_room" "李雷|$no_room"
               "Blackjack Dealer|That name reads as the dealer's")
for entry in "${refused_names[@]}"; do
  name=${entry%%|*}
  reason=${entry#*|}
  named="veldra-play-test-$$-name"
  servers+=("$named")
  tmux -L "$named" -f /dev/null new-session -d -s n -x 80 -y 24 \
    "env PLAY_NAME=$(printf '%q' "$name") bash $(printf '%q' "$root/scripts/play.sh"); echo \"play.sh: exit code \$?\"; sleep 600"
  named_screen() { tmux -L "$named" capture-pane -p -J -t n; }
  show=named_screen
  check "the name $name: play.sh ends" until_seen 30 named_screen "^play.sh: exit code"
  check "... with exit code 64" grep -q "^play.sh: exit code 64$" <(named_screen)
  check "... and the chat's reason" grep -qiF "kavsim chat: $reason" <(named_screen)
  no_table() { ! named_screen | grep -q "Stopping the table"; }
  check "... before any table started" no_table
  tmux -L "$named" kill-server
done

# --- the demo without a terminal ------------------------------------------------------------------
# One game at least (with these settings the first deal comes 2 s after the dealer starts), one
# line for each event, each line shown when it happens: the first deal's line comes while the
# table still plays (its "closing" mark, made when the demo's time is up, is not there yet). Every
# line is time-stamped as it comes.
printf '[timing]\nnew_game_delay = 1\n' >"$scratch/quick.toml"
demo=""
stamped=""
dealt_while_playing=""
table=""
while IFS= read -r line; do
  stamped+="$(date +%T.%N | cut -c1-12) $line"$'\n'
  demo+="$line"$'\n'
  [[ "$line" =~ \(work\ directory\ ([^\)]*)\) ]] && table=${BASH_REMATCH[1]}
  if [[ "$line" == *" Game 1 is dealt: "* ]] && [ -z "$dealt_while_playing" ]; then
    [ -n "$table" ] && [ -d "$table" ] && [ ! -e "$table/closing" ] && dealt_while_playing=yes
  fi
done < <(PLAY_CONFIG="$scratch/quick.toml" PLAY_SECONDS=16 bash "$root/scripts/play.sh" </dev/null 2>&1; echo "exit code $?")
code=$(sed -n 's/^exit code //p' <<<"$demo")
demo_output() { printf '%s' "$stamped"; }
show=demo_output
check "demo: it ends in success" test "$code" -eq 0
check "demo: the first deal's line comes while the bots play" test -n "$dealt_while_playing"
check "demo: a deal is one line with the bots' bets" \
  grep -qE "^[0-9:]{8} Game 1 is dealt: [A-Z][a-z]+ bets [0-9]+(, [A-Z][a-z]+ bets [0-9]+)*$" <<<"$demo"
check "demo: a move is one line with the hand and the dealer's card" \
  grep -qE "^[0-9:]{8}   [A-Z][a-z]+ +hand 1 ([A2-9TJQK][HDSC] )+\([0-9]+\) against [A2-9TJQK]: [a-z]+$" <<<"$demo"
check "demo: a result is one line with the balance" \
  grep -qE "^[0-9:]{8}   [A-Z][a-z]+ +(won|lost) [0-9]+, balance [0-9]+$|^[0-9:]{8}   [A-Z][a-z]+ +push$" <<<"$demo"
check "demo: each bot's balance agrees with the dealer's" \
  test "$(grep -cE "^  (Alice|Bruno|Chloe) +[0-9]+ +[0-9]+  agree$" <<<"$demo")" -eq 3

report
