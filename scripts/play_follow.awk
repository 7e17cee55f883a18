# The table as it goes, for play.sh's demo: reads the dealer's console and the bots' logs (lines
# "HH:MM:SS NAME: WHAT") as they are written and prints one line for each deal, each move of a
# player and each result, as the bots see them.
#
#   12:00:20 Game 1 is dealt: Alice bets 10, Bruno bets 50
#   12:00:21   Alice   hand 1 QH 6S (16) against 6: stand
#   12:00:24   dealer  6H 7S KS
#   12:00:26   Alice   won 10, balance 1010

function cards(c,   out) {
  out = ""
  while (length(c) >= 2) { out = out (out == "" ? "" : " ") substr(c, 1, 2); c = substr(c, 3) }
  return out
}

function flush_deal() {
  if (deal != "") print deal
  deal = ""
  fflush()
}

function say(time, who, what) {
  flush_deal()
  printf "%s   %-7s %s\n", time, who, what
  fflush()
}

# Every deal the dealer tries; only those that find players are numbered as games.
/^Starting a new blackjack game/ {
  flush_deal()
  deals++
  shown = ""
  next
}

# A bot's line: the time, its name and what it says.
match($0, /^[0-9][0-9]:[0-9][0-9]:[0-9][0-9] [^:]+: /) {
  time = substr($0, 1, 8)
  who = substr($0, 10, RLENGTH - 11)
  what = substr($0, RLENGTH + 1)
}
RLENGTH < 0 { next }

what ~ /^game [0-9]+ begins, bet [0-9]+$/ {
  bet = what
  sub(/.*, bet /, "", bet)
  if (dealt == deals && deal == "") say(time, who, "plays in this game too, bet " bet)
  else if (deal == "") deal = time " Game " (++games) " is dealt: " who " bets " bet
  else deal = deal ", " who " bets " bet
  dealt = deals
  next
}

what ~ /^hand [0-9]+ [A-Z0-9]+ \([0-9]+\) against / {
  split(what, w, " ")
  rest = what
  sub(/^hand [0-9]+ [A-Z0-9]+ /, "", rest)
  say(time, who, "hand " w[2] " " cards(w[3]) " " rest)
  next
}

what ~ /^dealer shows / {
  c = what
  sub(/^dealer shows /, "", c)
  # Every bot sees the dealer's cards; each new card is shown once.
  if (length(c) > length(shown)) {
    shown = c
    say(time, "dealer", cards(c))
  }
  next
}

what ~ /^hand [0-9]+ busted$/ || what ~ /^(push|blackjack!)$/ { say(time, who, what); next }

what ~ /^(won|lost|insurance won|insurance lost|fined|thrown out[^:]*): [-+][0-9]+, balance -?[0-9]+$/ {
  gsub(/: [-+]/, " ", what)
  say(time, who, what)
  next
}

what ~ /MISMATCH|^the dealer has left|^stopped by a host file error/ { say(time, who, what); next }

END { flush_deal() }
