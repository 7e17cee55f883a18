#!/usr/bin/env bash
# kavsim's usage text (what `kavsim --help` prints) is the one account of its command line, and
# the manual page follows it: the same subcommands, each with the same options in its synopsis,
# every subcommand described under COMMANDS and every option under OPTIONS, and nothing more.
#   tests/scripts/kavsim_usage_test.sh KAVSIM MANUAL.scd
set -euo pipefail
kavsim=$1
manual=$2

usage=$("$kavsim" --help)

# "SUBCOMMAND" and "SUBCOMMAND OPTION" lines of the usage: an entry begins "  kavsim WORD" and
# goes on in lines indented further that begin with "["; its description lines are not read.
from_usage=$(awk '
  /^  kavsim / { word = $2; print word; line = $0 }
  /^       +\[/ && word != "" { line = $0 }
  /^      [^ ]/ { line = "" }
  line != "" {
    rest = line
    while (match(rest, /--[a-z][a-z-]*/)) {
      option = substr(rest, RSTART, RLENGTH)
      if (option != word) print word " " option
      rest = substr(rest, RSTART + RLENGTH)
    }
    line = ""
  }' <<<"$usage" | sort -u)

# The same from the manual's SYNOPSIS: an entry begins "*kavsim WORD*" (or "*kavsim* *WORD*")
# and goes on in lines that begin with "\[".
section() { sed -n "/^# $1\$/,/^# /p" "$manual" | sed '1d;$d'; }
from_manual=$(section SYNOPSIS | tr -d '*' | awk '
  /^kavsim / { word = $2; print word }
  /^kavsim / || /^\\\[/ {
    rest = $0
    while (match(rest, /--[a-z][a-z-]*/)) {
      option = substr(rest, RSTART, RLENGTH)
      if (option != word) print word " " option
      rest = substr(rest, RSTART + RLENGTH)
    }
  }' | sort -u)

# Prints what only one of two sorted lists holds, under the names of the two.
differences() {  # NAME-A LIST-A NAME-B LIST-B
  diff <(echo "$2") <(echo "$4") | sed -n "s/^< /  only in $1: /p; s/^> /  only in $3: /p" >&2 || true
}

status=0
if [ -z "$from_usage" ] || ! grep -q ' ' <<<"$from_usage"; then
  echo "kavsim_usage_test: no subcommand with options found in kavsim --help" >&2
  exit 1
fi
if [ "$from_usage" != "$from_manual" ]; then
  echo "kavsim_usage_test: the synopsis of $manual differs from kavsim --help" >&2
  differences "the usage" "$from_usage" "the manual" "$from_manual"
  status=1
fi

# Every subcommand (but --help) has its entry under COMMANDS ("*WORD* ..." at the line's start),
# and every option of the usage its entry under OPTIONS; and those sections hold no others.
subcommands=$(grep -v ' ' <<<"$from_usage" | grep -v '^--' || true)
options=$(grep ' ' <<<"$from_usage" | cut -d' ' -f2 | sort -u)
described=$(section COMMANDS | sed -n 's/^\*\([a-z][a-z]*\)\*.*/\1/p' | sort -u)
explained=$(section OPTIONS | grep -v $'^\t' | grep -o -- '--[a-z][a-z-]*' | sort -u || true)
if [ "$(sort -u <<<"$subcommands")" != "$described" ]; then
  echo "kavsim_usage_test: COMMANDS in $manual differ from the subcommands of kavsim --help" >&2
  differences "the usage" "$(sort -u <<<"$subcommands")" "COMMANDS" "$described"
  status=1
fi
if [ "$options" != "$explained" ]; then
  echo "kavsim_usage_test: OPTIONS in $manual differ from the options of kavsim --help" >&2
  differences "the usage" "$options" "OPTIONS" "$explained"
  status=1
fi
[ "$status" -eq 0 ] && echo "kavsim_usage_test: the manual follows kavsim --help"
exit "$status"
