#!/usr/bin/env bash
# A whole blackjack table in one terminal: the dealer (veldra) with its operator screen, three
# bots that play by themselves, and you as a user at a chat prompt.
#
#   bash scripts/play.sh                  you play as $PLAY_NAME (default: your login name)
#
# In a terminal with tmux: one tmux window, the dealer's screen on top, your chat below it and
# the bots' log beside that. Without tmux (or with PLAY_TMUX=no): the chat in this terminal, the
# dealer's console and the bots' log in files. /quit (or Ctrl-D, or Ctrl-C, or ending the tmux session) stops everything:
# the bots and the dealer log off in order, and the work directory goes.
#
# Without a terminal (CI): a demo of the bots alone for PLAY_SECONDS (default 60) seconds, then
# the dealer's log and the bots' final balances; it fails when a bot's balance and the dealer's
# differ.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/default"
veldra="$build/veldra"
kavsim="$build/kavsim"
dealer_node=1
player_node=5
bots=("Alice 2" "Bruno 3 --misbehave typos" "Chloe 4 --female")

# --- build ------------------------------------------------------------------------------------
bash "$root/scripts/setup.sh"
buildlog=$(mktemp "${TMPDIR:-/tmp}/veldra-build.XXXXXX")
if ! { [ -f "$build/build.ninja" ] || (cd "$root" && cmake --preset default); } >"$buildlog" 2>&1 ||
   ! (cd "$root" && cmake --build --preset default --target veldra kavsim) >>"$buildlog" 2>&1; then
  cat "$buildlog"
  rm -f "$buildlog"
  echo "play.sh: the build failed" >&2
  exit 1
fi
rm -f "$buildlog"

# --- the table --------------------------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/veldra-table.XXXXXX")
dealer_pid=""
bot_pids=()
tmux_socket="veldra-table-$$"
tmux_used=""
cleaned=""

alive() { kill -0 "$1" 2>/dev/null; }

# Waits up to $2 tenths of a second for process $1 to end; kills it if it does not.
wait_or_kill() {
  local pid=$1 tenths=$2
  while alive "$pid" && [ "$tenths" -gt 0 ]; do sleep 0.1; tenths=$((tenths - 1)); done
  if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
}

stop_table() {
  [ -n "$cleaned" ] && return
  cleaned=1
  trap '' INT TERM HUP
  # The bots first, while the dealer still answers their last "/bj cd".
  for pid in "${bot_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${bot_pids[@]}"; do wait_or_kill "$pid" 250; done
  if [ -z "$dealer_pid" ] && [ -f "$work/dealer.pid" ]; then dealer_pid=$(cat "$work/dealer.pid"); fi
  if [ -n "$dealer_pid" ]; then
    kill -TERM "$dealer_pid" 2>/dev/null || true  # the dealer logs off in order
    wait_or_kill "$dealer_pid" 100
  fi
  if [ -n "$tmux_used" ]; then
    tmux -L "$tmux_socket" kill-server 2>/dev/null || true
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$tmux_socket"
  fi
}

finish() {
  stop_table
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

"$kavsim" init "$work" --nodes 8 >/dev/null

node_in_use() {
  [ "$(od -An -tu1 -j "$1" -N1 "$work/NODEIDX2.TCH" | tr -d ' ')" = "1" ]
}

wait_for_dealer() {
  local tenths=100
  until node_in_use "$dealer_node"; do
    if [ "$tenths" -le 0 ]; then
      echo "play.sh: the dealer did not log on; his console said:" >&2
      cat "$work/dealer.log" >&2 2>/dev/null || true
      exit 1
    fi
    sleep 0.1
    tenths=$((tenths - 1))
  done
}

start_bots() {
  local bot name node extra
  for bot in "${bots[@]}"; do
    read -r name node extra <<<"$bot"
    # shellcheck disable=SC2086  # extra holds options
    "$kavsim" bot "$work" --node "$node" --name "$name" $extra </dev/null >>"$work/bots.log" 2>&1 &
    bot_pids+=($!)
  done
}

final_balances() {
  grep -h "final balance" "$work/bots.log" 2>/dev/null || echo "(no final balances)"
}

player_name=${PLAY_NAME:-${USER:-Player}}
player_name=${player_name^}

if [ ! -t 0 ] || [ ! -t 1 ]; then
  # --- a demo without a human -----------------------------------------------------------------
  seconds=${PLAY_SECONDS:-60}
  "$veldra" "$work/" "$dealer_node" </dev/null >"$work/dealer.log" 2>&1 &
  dealer_pid=$!
  wait_for_dealer
  start_bots
  echo "A table of bots plays for $seconds seconds (work directory $work)..."
  sleep "$seconds"
  stop_table
  echo
  echo "=== The dealer's console ==="
  cat "$work/dealer.log"
  echo
  echo "=== The bots' final balances ==="
  final_balances
  bots_done=$(grep -c "final balance: computed" "$work/bots.log" || true)
  if grep -q "MISMATCH" "$work/bots.log" || [ "$bots_done" -lt "${#bots[@]}" ]; then
    echo
    echo "=== A bot's balance and the dealer's differ; the bots' log ==="
    cat "$work/bots.log"
    exit 1
  fi
  exit 0
fi

if [ "${PLAY_TMUX:-yes}" != "no" ] && command -v tmux >/dev/null 2>&1; then
  # --- tmux: the dealer's screen, your chat and the bots' log in one window -------------------
  q() { printf '%q' "$1"; }
  cat >"$work/dealer.sh" <<EOF
echo \$\$ > $(q "$work/dealer.pid")
exec $(q "$veldra") $(q "$work/") $dealer_node
EOF
  cat >"$work/chat.sh" <<EOF
until [ -s $(q "$work/bots.started") ]; do sleep 0.1; done
$(q "$kavsim") chat $(q "$work") --node $player_node --name $(q "$player_name")
tmux -L $(q "$tmux_socket") detach-client -s table
EOF
  : >"$work/bots.log"
  cols=$(tput cols 2>/dev/null || echo 120)
  lines=$(tput lines 2>/dev/null || echo 40)
  top=$((lines >= 52 ? 26 : lines / 2))
  T() { tmux -L "$tmux_socket" "$@"; }
  tmux_used=1
  T new-session -d -s table -x "$cols" -y "$lines" "bash $(q "$work/dealer.sh")"
  T set-option -t table status-style "bg=colour22,fg=white" >/dev/null
  T set-option -t table status-left " VELDRA table: dealer above, you below, bots beside " >/dev/null
  T set-option -t table status-left-length 60 >/dev/null
  T set-option -t table window-status-current-format "" >/dev/null
  T set-option -t table window-status-format "" >/dev/null
  T set-option -t table status-right " you: $player_name   /quit ends the table " >/dev/null
  T set-option -t table status-right-length 60 >/dev/null
  T set-option -t table mouse on >/dev/null
  T split-window -v -t table:0.0 -l $((lines - top - 1)) "bash $(q "$work/chat.sh")"
  T split-window -h -t table:0.1 -p 40 "tail -n +1 -F $(q "$work/bots.log") 2>/dev/null"
  T select-pane -t table:0.1
  wait_for_dealer
  dealer_pid=$(cat "$work/dealer.pid")
  start_bots
  echo started >"$work/bots.started"
  TMUX="" T attach-session -t table || true
  echo "Stopping the table..."
  stop_table
  final_balances
  exit 0
fi

# --- no tmux: the chat here, the rest in files --------------------------------------------------
"$veldra" "$work/" "$dealer_node" </dev/null >"$work/dealer.log" 2>&1 &
dealer_pid=$!
wait_for_dealer
start_bots
echo "The dealer's console: $work/dealer.log   The bots' log: $work/bots.log"
command -v tmux >/dev/null 2>&1 || echo "(with tmux installed you would see them beside the chat)"
"$kavsim" chat "$work" --node "$player_node" --name "$player_name" || true
echo "Stopping the table..."
stop_table
final_balances
