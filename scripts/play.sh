#!/usr/bin/env bash
# A whole blackjack table in one terminal: the dealer (veldra) with its operator screen, three
# bots that play by themselves, and you as a user at a chat prompt.
#
#   bash scripts/play.sh                  you play as $PLAY_NAME (default: your login name)
#
# In a terminal with tmux, laid out for the terminal's size: the dealer's 80 x 25 screen in a pane
# of its own above or beside your chat where there is room for it, else in a tmux window of its
# own; the bots' log beside or below. F2 goes between the dealer's screen and your chat, and the
# status bar says what the keys do where you are. ESC in the dealer's screen ends the dealer; the
# chat says so, and the dealer's pane offers a new dealer or the end of the table. A name that
# the chat would refuse ends play.sh at once, with the chat's reason.
# Without tmux (or with PLAY_TMUX=no): the chat in this terminal, the dealer's console and the
# bots' log in files. /quit (or Ctrl-D, or Ctrl-C, or ending the tmux session) stops everything:
# the bots and the dealer log off in order, and the work directory goes.
#
# Without a terminal (CI): a demo of the bots alone for PLAY_SECONDS (default 60) seconds, shown as
# it goes, one line for each deal, move and result; then each bot's balance beside the dealer's.
# It fails when they differ.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# PLAY_BUILD: a build folder that holds veldra and kavsim already (the tests' own); nothing is built.
# PLAY_CONFIG: a settings file for the dealer (veldra --config); every setting at its default
# without it.
# PLAY_SERVE=2323 and PLAY_WEB=8023 (or ADDRESS:PORT) open the table to friends over telnet and
# in a web browser (kavsim serve); the chat's first lines and the status bar say where.
build="${PLAY_BUILD:-$root/build/default}"
veldra="$build/veldra"
config=()
[ -n "${PLAY_CONFIG:-}" ] && config=(--config "$PLAY_CONFIG")
kavsim="$build/kavsim"
dealer_node=1
player_node=5
bots=("Alice 2" "Bruno 3 --misbehave typos" "Chloe 4 --female")

# The dealer's screen; the chat's rows for a whole "/bj help" (the line typed, the answer and the
# prompt) when it is 74 columns wide or more, and when it is only 39; the bots' log's least rows.
screen_cols=80
screen_rows=25
help_rows_wide=19
help_rows_narrow=29
narrow_chat_cols=39
bots_rows=3

# --- build ------------------------------------------------------------------------------------
# Ninja shows its progress: on one line in a terminal, a line a step elsewhere.
if [ -z "${PLAY_BUILD:-}" ]; then
  bash "$root/scripts/setup.sh"
  if [ ! -f "$build/build.ninja" ]; then
    echo "play.sh: building veldra and kavsim for the first time (a minute or two)..."
    configure_log=$(mktemp "${TMPDIR:-/tmp}/veldra-configure.XXXXXX")
    if ! (cd "$root" && cmake --preset default) >"$configure_log" 2>&1; then
      cat "$configure_log"
      rm -f "$configure_log"
      echo "play.sh: the build could not be set up" >&2
      exit 1
    fi
    rm -f "$configure_log"
    stale=1
  elif (cd "$root" && cmake --build --preset default --target veldra kavsim -- -n 2>/dev/null) |
       grep -q "no work to do"; then
    stale=""
  else
    echo "play.sh: building veldra and kavsim (the sources have changed)..."
    stale=1
  fi
  if [ -n "$stale" ] && ! (cd "$root" && cmake --build --preset default --target veldra kavsim); then
    echo "play.sh: the build failed" >&2
    exit 1
  fi
fi

# --- the table --------------------------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/veldra-table.XXXXXX")
dealer_pid=""
bot_pids=()
helper_pids=()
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
  [ -f "$work/dealer.pid" ] && dealer_pid=$(cat "$work/dealer.pid")
  if [ -n "$dealer_pid" ]; then
    touch "$work/closing"  # the dealer's pane offers nothing more
    kill -TERM "$dealer_pid" 2>/dev/null || true  # the dealer logs off in order
    wait_or_kill "$dealer_pid" 100
  fi
  if [ ${#helper_pids[@]} -gt 0 ]; then
    sleep 0.5  # what the bots and the dealer wrote last is still followed
    for pid in "${helper_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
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

player_name=${PLAY_NAME:-${USER:-Player}}
player_name=${player_name^}
# A name that the chat would refuse is refused before anything starts, in the chat's words (the
# demo without a terminal has no chat).
if [ -t 0 ] && [ -t 1 ]; then
  for bot in "${bots[@]}"; do
    if [ "${bot%% *}" = "$player_name" ]; then
      echo "play.sh: $player_name is one of the bots at this table; choose another name (PLAY_NAME)" >&2
      exit 64
    fi
  done
  if ! "$kavsim" chat "$work" --name "$player_name" --check; then
    echo "play.sh: choose another name (PLAY_NAME)" >&2
    exit 64
  fi
fi

# mawk reads a pipe in blocks unless told to take each line as it comes.
if awk -W version 2>/dev/null | grep -q mawk; then awk_lines=(awk -W interactive)
else awk_lines=(awk); fi

nodes=8
[ -n "${PLAY_SERVE:-}${PLAY_WEB:-}" ] && nodes=32  # room for friends
"$kavsim" init "$work" --nodes "$nodes" >/dev/null

# PLAY_SERVE=2323 (or ADDRESS:PORT) opens the table to telnet as well: friends join with
# "telnet THIS-HOST 2323". PLAY_WEB=8023 (or ADDRESS:PORT) opens it to web browsers: friends open
# "http://THIS-HOST:8023/". A bare port listens on every network interface of this machine
# (0.0.0.0); ADDRESS:PORT on that address alone (127.0.0.1:2323: this machine only). One kavsim
# serve has both doors. The lines that say so are printed here and shown again first in the
# chat; the status bar keeps where friends join.
: >"$work/doors.txt"  # what the chat shows first: where friends join
status_doors=""       # and the status bar, after your name
serve_args=()
if [ -n "${PLAY_SERVE:-}" ]; then
  serve_at=$PLAY_SERVE
  [[ $serve_at == *:* ]] || serve_at="0.0.0.0:$serve_at"
  serve_args+=(--listen "$serve_at")
fi
if [ -n "${PLAY_WEB:-}" ]; then
  web_at=$PLAY_WEB
  [[ $web_at == *:* ]] || web_at="0.0.0.0:$web_at"
  serve_args+=(--web "$web_at")
fi
# where LISTENING: "where" and "friend_host" for an address the server listens on.
where() {
  local host=${1%:*}
  case $host in
    0.0.0.0 | "[::]") where="every network interface of this machine"; friend_host=$(hostname) ;;
    *) where="this address only"; friend_host=$host ;;
  esac
}
if [ ${#serve_args[@]} -gt 0 ]; then
  "$kavsim" serve "$work" "${serve_args[@]}" </dev/null >"$work/serve.log" 2>&1 &
  serve_pid=$!
  helper_pids+=("$serve_pid")
  first=""  # the server's first line names where it listens (port 0 takes a free port)
  for _ in $(seq 100); do
    first=$(grep -m 1 ' listening on ' "$work/serve.log" || true)
    [ -n "$first" ] || ! alive "$serve_pid" && break
    sleep 0.1
  done
  if [ -z "$first" ]; then
    echo "play.sh: kavsim serve did not start (PLAY_SERVE=${PLAY_SERVE:-} PLAY_WEB=${PLAY_WEB:-}):" >&2
    cat "$work/serve.log" >&2
    exit 1
  fi
  if [ -n "${PLAY_WEB:-}" ]; then
    listening=$(sed -n 's/.* \([^ ]*\) (web).*/\1/p' <<<"$first")
    where "$listening"
    echo "The table is open to web browsers on $listening, $where: friends open" \
      "http://$friend_host:${listening##*:}/ in a browser." >>"$work/doors.txt"
    status_doors+="  web: $friend_host:${listening##*:}"
  fi
  if [ -n "${PLAY_SERVE:-}" ]; then
    if [ -n "${PLAY_WEB:-}" ]; then
      listening=$(sed -n 's/.* listening on \([^ ]*\) (telnet).*/\1/p' <<<"$first")
    else
      listening=$(sed -n 's/.* listening on \([^ ]*\) for .*/\1/p' <<<"$first")
    fi
    where "$listening"
    friend_host=${friend_host#[}
    friend_host=${friend_host%]}
    echo "The table is open to telnet on $listening, $where: friends join with" \
      "\"telnet $friend_host ${listening##*:}\"." >>"$work/doors.txt"
    status_doors+="  telnet: $friend_host ${listening##*:}"
  fi
  cat "$work/doors.txt"
  echo "(the server's log: $work/serve.log)"
fi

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

# A dealer that has gone without logging off (a fault, a kill) still holds his node; the host
# tells the others that he lost the line and frees it, so that nobody waits for him.
watch_dealer() {
  local pid=$1
  while alive "$pid"; do sleep 0.5; done
  [ -e "$work/closing" ] || "$kavsim" drop "$work" --node "$dealer_node" || true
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

# Each bot's last balance beside the dealer's; false when one differs or is missing.
balance_table() {
  local ok=0 name line counted says
  printf '  %-10s %10s %12s\n' "player" "counted" "dealer says"
  for bot in "${bots[@]}"; do
    read -r name _ <<<"$bot"
    line=$(grep -h "^[0-9:]* $name: final balance: " "$work/bots.log" 2>/dev/null | tail -n 1 || true)
    counted=$(sed -n 's/.*computed \(-\{0,1\}[0-9?]*\).*/\1/p' <<<"$line")
    says=$(sed -n 's/.*dealer says \(-\{0,1\}[0-9]*\).*/\1/p' <<<"$line")
    if [ -n "$counted" ] && [ "$counted" = "$says" ]; then
      printf '  %-10s %10s %12s  agree\n' "$name" "$counted" "$says"
    elif [ -z "$line" ]; then
      printf '  %-10s %10s %12s  (no dealer to ask at the end)\n' "$name" "-" "-"
      ok=1
    else
      printf '  %-10s %10s %12s  DIFFER\n' "$name" "${counted:-?}" "${says:-?}"
      ok=1
    fi
  done
  grep -q "MISMATCH" "$work/bots.log" 2>/dev/null && ok=1
  return $ok
}

if [ ! -t 0 ] || [ ! -t 1 ]; then
  # --- a demo without a human -----------------------------------------------------------------
  seconds=${PLAY_SECONDS:-60}
  "$veldra" "${config[@]}" "$work/" "$dealer_node" </dev/null >"$work/dealer.log" 2>&1 &
  dealer_pid=$!
  wait_for_dealer
  : >"$work/bots.log"
  echo "A table of bots plays for $seconds seconds (work directory $work)."
  echo "The first deal comes $(("$("$veldra" "${config[@]}" --print-config |
    sed -n 's/^new_game_delay = //p')" + 1)) seconds after the dealer starts; then the game as" \
    "the bots see it:"
  mkfifo "$work/follow"
  "${awk_lines[@]}" -f "$root/scripts/play_follow.awk" <"$work/follow" &
  follow_pid=$!
  tail -q -n +1 -F "$work/dealer.log" "$work/bots.log" >"$work/follow" 2>/dev/null &
  helper_pids+=($!)
  start_bots
  sleep "$seconds"
  stop_table
  wait "$follow_pid" 2>/dev/null || true  # it ends with the followed lines
  echo
  echo "=== What each bot counted, and what the dealer says ==="
  if ! balance_table; then
    echo
    echo "=== A bot's balance and the dealer's differ; the dealer's console and the bots' log ==="
    cat "$work/dealer.log" "$work/bots.log"
    exit 1
  fi
  exit 0
fi

if [ "${PLAY_TMUX:-yes}" != "no" ] && command -v tmux >/dev/null 2>&1; then
  # --- tmux: the dealer's screen, your chat and the bots' log -----------------------------------
  q() { printf '%q' "$1"; }
  T() { tmux -L "$tmux_socket" "$@"; }
  cols=$(tput cols 2>/dev/null || echo 80)
  lines=$(tput lines 2>/dev/null || echo 24)
  rows=$((lines - 1))  # the status bar takes the last line

  # Where the dealer's screen goes: above the chat, beside it, or in a window of its own. Each
  # layout gives the chat the rows for a whole "/bj help" at its width, and the bots' log 30
  # columns at least.
  help_rows() { if [ "$1" -ge 74 ]; then echo "$help_rows_wide"; else echo "$help_rows_narrow"; fi; }
  below=$((rows - screen_rows - 1))  # the rows below the dealer's screen
  if [ "$cols" -ge "$screen_cols" ] && [ "$below" -ge "$(help_rows "$cols")" ] &&
     { [ "$cols" -ge $((screen_cols + 1 + 30)) ] ||
       [ "$below" -ge $(($(help_rows "$cols") + 1 + bots_rows)) ]; }; then
    layout=above
  elif [ "$cols" -ge $((screen_cols + 1 + narrow_chat_cols)) ] &&
       [ "$rows" -ge "$(help_rows $((cols - screen_cols - 1)))" ] &&
       [ "$below" -ge "$bots_rows" ]; then
    layout=beside
  else
    layout=window
  fi

  # The dealer's pane: one dealer after the other until the table ends. When one ends (ESC, a
  # fault), the pane offers a new one or the end of the table.
  cat >"$work/dealer-run.sh" <<EOF
echo \$\$ > $(q "$work/dealer.pid")
exec $(q "$veldra") ${PLAY_CONFIG:+--config $(q "$PLAY_CONFIG")} $(q "$work/") $dealer_node
EOF
  # The status bar says whether there is a dealer: the session's option @dealer.
  dealer_is="tmux -L $(q "$tmux_socket") set-option -t table @dealer"
  cat >"$work/dealer.sh" <<EOF
while :; do
  $dealer_is here 2>/dev/null
  bash $(q "$work/dealer-run.sh")
  code=\$?
  [ -e $(q "$work/closing") ] && exit 0
  $dealer_is gone 2>/dev/null
  $(q "$kavsim") drop $(q "$work") --node $dealer_node >/dev/null 2>&1 || true
  tmux -L $(q "$tmux_socket") select-window -t "\$TMUX_PANE" \; select-pane -t "\$TMUX_PANE" \
    2>/dev/null || true
  clear
  if [ "\$code" -eq 0 ]; then echo "The dealer has left the table."
  else echo "The dealer ended with a fault (exit code \$code); his console is above."; fi
  echo "The bots wait at the table; your chat is still on the host."
  echo
  while :; do
    printf 'Press N for a new dealer, or Q to end the table: '
    IFS= read -r -n 1 key || key=q
    echo
    case "\$key" in
      n|N) break ;;
      q|Q) tmux -L $(q "$tmux_socket") detach-client -s table 2>/dev/null; exit 0 ;;
    esac
  done
done
EOF
  cat >"$work/chat.sh" <<EOF
until [ -s $(q "$work/bots.started") ]; do sleep 0.1; done
width=\$(stty size 2>/dev/null | cut -d' ' -f2)
fold -s -w "\${width:-80}" $(q "$work/doors.txt")
$(q "$kavsim") chat $(q "$work") --node $player_node --name $(q "$player_name")
tmux -L $(q "$tmux_socket") detach-client -s table
EOF
  : >"$work/bots.log"
  # The bots' log, its lines broken at blanks to fit the pane.
  cat >"$work/bots.sh" <<EOF
width=\$(stty size 2>/dev/null | cut -d' ' -f2)
tail -n +1 -F $(q "$work/bots.log") 2>/dev/null |
  ${awk_lines[*]} -v width="\${width:-80}" -f $(q "$root/scripts/play_wrap.awk")
EOF
  bots_pane="bash $(q "$work/bots.sh")"
  tmux_used=1
  new_table() {  # new_table WINDOW SCRIPT: the session, its first pane running SCRIPT
    T new-session -d -s table -n "$1" -x "$cols" -y "$rows" -P -F '#{pane_id}' "bash $(q "$2")"
  }
  case $layout in
    above)
      # The dealer's screen at the top left, the chat below it; the bots' log beside the screen,
      # or below the chat when there is no room beside it.
      dealer_pane=$(new_table table "$work/dealer.sh")
      chat_pane=$(T split-window -v -t "$dealer_pane" -l "$below" -P -F '#{pane_id}' \
        "bash $(q "$work/chat.sh")")
      if [ "$cols" -ge $((screen_cols + 1 + 30)) ]; then
        T split-window -h -t "$dealer_pane" -l $((cols - screen_cols - 1)) "$bots_pane"
      else
        T split-window -v -t "$chat_pane" -l $((below - $(help_rows "$cols") - 1)) "$bots_pane"
      fi
      ;;
    beside)
      # The dealer's screen at the top left, the bots' log below it, the chat the whole height
      # beside them.
      dealer_pane=$(new_table table "$work/dealer.sh")
      chat_pane=$(T split-window -h -t "$dealer_pane" -l $((cols - screen_cols - 1)) -P \
        -F '#{pane_id}' "bash $(q "$work/chat.sh")")
      T split-window -v -t "$dealer_pane" -l "$below" "$bots_pane"
      ;;
    window)
      # Your chat and the bots' log in the first window, the dealer's screen in a second one,
      # never smaller than the screen (a terminal smaller than it shows what fits).
      chat_pane=$(new_table chat "$work/chat.sh")
      log_rows=$((rows - 1 - $(help_rows "$cols")))
      T split-window -v -t "$chat_pane" -l $((log_rows > bots_rows ? log_rows : bots_rows)) \
        "$bots_pane"
      dealer_pane=$(T new-window -d -t table: -n dealer -P -F '#{pane_id}' "bash $(q "$work/dealer.sh")")
      if [ "$cols" -lt "$screen_cols" ] || [ "$rows" -lt "$screen_rows" ]; then
        T resize-window -t "$dealer_pane" -x $((cols > screen_cols ? cols : screen_cols)) \
          -y "$screen_rows"
      fi
      ;;
  esac
  if [ "$layout" != window ]; then
    T rename-window -t "$dealer_pane" dealer
    # A terminal that changes its size keeps the dealer's pane at the screen's size, as far as
    # the new size allows.
    T set-hook -g window-resized "resize-pane -t $dealer_pane -x $screen_cols -y $screen_rows"
  fi
  # F2 goes between the dealer's screen and your chat in every layout. The status bar says what
  # the keys do where you are, and whether there is a dealer; it shortens your name, never the
  # hints, so that they stay whole in 80 columns.
  if [ "$layout" = window ]; then
    T bind-key -n F2 next-window
  else
    T bind-key -n F2 if-shell -F "#{==:#{pane_id},$dealer_pane}" "select-pane -t $chat_pane" \
      "select-pane -t $dealer_pane"
  fi
  T set-option -s escape-time 50  # ESC reaches the pane at once, not after tmux's half second
  T set-option -t table status-style "bg=colour22,fg=white" >/dev/null
  T set-option -g -w window-status-current-format "" >/dev/null
  T set-option -g -w window-status-format "" >/dev/null
  T set-option -t table mouse on >/dev/null
  T set-option -t table @player "$player_name"
  hints_dealer=" ESC ends the dealer   F2: your chat "
  hints_no_dealer=" N: a new dealer   Q: end the table   F2: chat "
  hints_chat=" F2: the dealer's screen   /quit ends the table "
  hints_chat_no_dealer=" F2 and N: a new dealer   /quit ends the table "
  label=" VELDRA, you: "
  longest=0
  for h in "$hints_dealer" "$hints_no_dealer" "$hints_chat" "$hints_chat_no_dealer"; do
    [ ${#h} -gt "$longest" ] && longest=${#h}
  done
  name_room=$((cols - ${#label} - 1 - longest - 1 - ${#status_doors}))
  T set-option -t table status-left-length $((cols - longest)) >/dev/null
  T set-option -t table status-right-length "$longest" >/dev/null
  T set-option -t table status-left \
    "$label#{=/$((name_room > 3 ? name_room : 3))/…:@player}$status_doors " >/dev/null
  in_dealer="#{m:*dealer.sh*,#{pane_start_command}}"
  here="#{==:#{@dealer},here}"
  T set-option -t table status-right \
    "#{?$in_dealer,#{?$here,$hints_dealer,$hints_no_dealer},#{?$here,$hints_chat,$hints_chat_no_dealer}}" \
    >/dev/null
  T select-pane -t "$chat_pane"
  wait_for_dealer
  start_bots
  echo started >"$work/bots.started"
  TMUX="" T attach-session -t table || true
  echo "Stopping the table..."
  stop_table
  balance_table || true
  exit 0
fi

# --- no tmux: the chat here, the rest in files --------------------------------------------------
"$veldra" "${config[@]}" "$work/" "$dealer_node" </dev/null >"$work/dealer.log" 2>&1 &
dealer_pid=$!
watch_dealer "$dealer_pid" &
helper_pids+=($!)
wait_for_dealer
start_bots
echo "The dealer's console: $work/dealer.log   The bots' log: $work/bots.log"
command -v tmux >/dev/null 2>&1 || echo "(with tmux installed you would see them beside the chat)"
cat "$work/doors.txt"
"$kavsim" chat "$work" --node "$player_node" --name "$player_name" || true
echo "Stopping the table..."
stop_table
balance_table || true
