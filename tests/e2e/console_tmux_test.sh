#!/usr/bin/env bash
# The operator's console in a terminal of 80x24, one row short of the screen (a private tmux
# server): the status row with its ESC hint stands on the terminal's last row, and ESC, then
# SIGTERM, each end the dealer with exit code 0 and leave the plain line that it logged off.
#
#   bash tests/e2e/console_tmux_test.sh BUILD_DIR       (BUILD_DIR holds veldra and kavsim)
#
# Every wait has a deadline (generous: a loaded machine only makes it slower).
set -euo pipefail

build=$(cd "${1:?usage: console_tmux_test.sh BUILD_DIR}" && pwd)
export LC_ALL=C.UTF-8
server=""  # one private tmux server for each run
work=$(mktemp -d "${TMPDIR:-/tmp}/veldra-console-test.XXXXXX")
cleanup() {
  [ -z "$server" ] || tmux -L "$server" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "console_tmux_test: $*" >&2
  echo "--- the terminal:" >&2
  tmux -L "$server" capture-pane -p -t console >&2 || true
  exit 1
}

# until_seen PATTERN: waits until the terminal shows PATTERN (grep -E) on some row.
until_seen() {
  for _ in $(seq 300); do
    tmux -L "$server" capture-pane -p -t console | grep -qE -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

"$build/kavsim" init "$work" --nodes 4 >/dev/null

# Ends the dealer with "$1" (esc or term) and checks what it leaves.
run() {
  server="veldra-console-test-$$-$1"
  tmux -L "$server" -f /dev/null new-session -d -s console -x 80 -y 24 \
    "'$build/veldra' '$work'; echo \"EXIT=\$?\"; sleep 600"
  until_seen "Press <ESC> to deactivate blackjack" || fail "no status row"
  local last
  last=$(tmux -L "$server" capture-pane -p -t console | sed -n 24p)
  [[ "$last" == " Press <ESC> to deactivate blackjack"* ]] ||
    fail "row 24 is not the status row: $last"
  until_seen "Waiting for people to join blackjack" || fail "no log window"
  if [ "$1" = esc ]; then
    tmux -L "$server" send-keys -t console Escape
    until_seen "^The dealer logged off node 1 \(ESC on the console\)\.$" || fail "no log-off line"
  else
    local shell pid
    shell=$(tmux -L "$server" display-message -p -t console '#{pane_pid}')
    pid=$(pgrep -P "$shell" -x veldra) || fail "no veldra under the pane's shell"
    kill -TERM "$pid"
    until_seen "^The dealer logged off node 1 \(SIGTERM\)\.$" || fail "no log-off line"
  fi
  until_seen "^EXIT=0$" || fail "not exit code 0"
  tmux -L "$server" kill-server
  server=""
  echo "ok: 80x24 shows the ESC hint on row 24; $1 leaves the log-off line and exit code 0"
}

run esc
run term
