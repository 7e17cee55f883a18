# The bots' log in a pane of play.sh: each line as it comes, broken at blanks to fit `width`
# columns, its further rows indented under the text after the line's time ("HH:MM:SS "). A word
# longer than a whole row is cut at the row's end.
#
#   tail -F bots.log | awk -v width=39 -f play_wrap.awk

function emit(row) {
  print row
  fflush()
}

BEGIN {
  if (width < 20) width = 20
  indent = "         "
}

{
  rest = $0
  lead = ""
  room = width
  while (length(rest) > room) {
    cut = 0
    for (i = room + 1; i > 1; i--) {
      if (substr(rest, i, 1) == " ") {
        cut = i
        break
      }
    }
    if (cut == 0) {
      emit(lead substr(rest, 1, room))
      rest = substr(rest, room + 1)
    } else {
      emit(lead substr(rest, 1, cut - 1))
      rest = substr(rest, cut + 1)
    }
    sub(/^ +/, "", rest)
    lead = indent
    room = width - length(indent)
  }
  emit(lead rest)
}
