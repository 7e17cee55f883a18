#!/usr/bin/env bash
# The long stress run: the real dealer with 254 users on the host for SECONDS seconds (default 600)
# of commands, typos, garbage, public lines and abuse. CI runs the same test for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
STRESS_SECONDS="$seconds" build/default/veldra_e2e_tests --gtest_filter='StressTest.*'
