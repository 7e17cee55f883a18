# What the shell tests share: counted checks and waits with a deadline. Sourced, not run.
#
#   check WHAT CONDITION...          counts CONDITION as passed or failed and says so; on a failure
#                                     it runs the test's `show` command, if it set one, to print
#                                     what was to be seen
#   until_seen SECONDS COMMAND PATTERN
#                                     waits until COMMAND's output holds PATTERN (grep -E)
#   report                            prints "N passed, N failed"; false after a failure
passed=0
failed=0
show=""

check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    [ -n "$show" ] && printf '%s\n' "--- seen:" "$($show)" "---"
  fi
  return 0
}

until_seen() {
  local tenths=$(($1 * 10)) command=$2 pattern=$3
  while [ "$tenths" -gt 0 ]; do
    $command 2>/dev/null | grep -qE -- "$pattern" && return 0
    sleep 0.1
    tenths=$((tenths - 1))
  done
  return 1
}

report() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
