#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with ASan and UBSan) and runs each for SECONDS seconds
# (default 60) on a copy of its seed corpus. Findings land in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

mkdir -p build/fuzz/findings
for target in build/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  cp -r "fuzz/corpus/${name#fuzz_}/." "$corpus/" 2>/dev/null || true
  echo "== $name for ${seconds}s"
  log="build/fuzz/findings/$name.log"
  if "$target" -max_total_time="$seconds" -max_len=8192 -timeout=25 -rss_limit_mb=2048 \
      -artifact_prefix=build/fuzz/findings/ -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    tail -n 8 "$log"
    rm -rf "$corpus"
  else
    cat "$log"
    rm -rf "$corpus"
    echo "$name found a fault; the input is in build/fuzz/findings/"
    exit 1
  fi
done
