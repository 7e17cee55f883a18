#!/usr/bin/env bash
# The long stress run: the real dealer with 254 users on the host for SECONDS seconds (default 600)
# of commands, typos, garbage, public lines and abuse. CI runs the same test for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
STRESS_SECONDS="$seconds" build/default/veldra_e2e_tests --gtest_filter='StressTest.*' \
  --gtest_output=xml:build/default/stress.xml
# The figures the test recorded: messages sent, the dealer's resident size early and at the end.
grep -o '<property name="[a-z_]*" value="[0-9]*"' build/default/stress.xml | sed 's/<property name="//; s/" value="/: /; s/"$//'
