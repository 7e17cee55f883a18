#!/usr/bin/env bash
# Builds VELDRA and runs every test. With --sanitize: the same under AddressSanitizer and
# UndefinedBehaviorSanitizer (build/sanitize).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
[ "${1:-}" = "--sanitize" ] && preset=sanitize

bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc 2>/dev/null || echo 4)"
