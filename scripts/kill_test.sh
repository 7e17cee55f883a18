#!/usr/bin/env bash
# The dealer killed (SIGKILL) at random moments while users keep it busy, ROUNDS times (default
# 100): no user's slot is left marked without the dealer's whole record, and every plain start
# after a kill takes the killed dealer's node back.
#   bash scripts/kill_test.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-100}
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
KILL_ROUNDS="$rounds" build/default/veldra_e2e_tests \
  --gtest_filter='NodeClaimTest.KilledAtAnyMomentItLeavesWholeRecordsAndAPlainStartTakesItsNodeBack'
