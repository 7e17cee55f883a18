#!/usr/bin/env bash
# The dealer killed (SIGKILL) at random moments while users keep it busy, ROUNDS times (default
# 100): no user's slot is left marked without the dealer's whole record, and every plain start
# after a kill takes the killed dealer's node back. With --bank, the same with the bank on and
# kavsim bots at the table: after every restart each bot's balance is what its books say (up to
# the results of a game the kill cut short, never more than it had at stake), and at the end the
# bank holds one account per bot with its final figure. The bank is an SQLite file, or with
# "--bank postgresql" a database on a PostgreSQL server that the test starts.
#   bash scripts/kill_test.sh [--bank [sqlite|postgresql]] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."

test='NodeClaimTest.KilledAtAnyMomentItLeavesWholeRecordsAndAPlainStartTakesItsNodeBack'
if [ "${1:-}" = "--bank" ]; then
  backend=Sqlite
  shift
  case "${1:-}" in
    sqlite) shift ;;
    postgresql) backend=Postgres; shift ;;
  esac
  test="Bank/BankGame.KilledAtAnyMomentTheDealerLosesNoResultItToldAndCountsNoneTwice/$backend"
fi
rounds=${1:-100}
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
KILL_ROUNDS="$rounds" build/default/veldra_e2e_tests --gtest_filter="$test"
