#!/usr/bin/env bash
# Builds VELDRA the way a user or a distribution would, with a plain
# `cmake -B DIR -DCMAKE_BUILD_TYPE=Release` (no preset, so warnings are not errors), once with GCC
# and once with Clang, and fails when either compiler prints a warning. The GCC build is left in
# build/release for scripts/package.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

status=0
for compiler in g++ clang++; do
  dir=build/release
  [ "$compiler" = clang++ ] && dir=build/release-clang
  cmake -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
  log="$dir/build.log"
  # A clean build, so that every file is compiled and every warning shows.
  if ! cmake --build "$dir" --clean-first >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "Release build with $compiler failed (see $log)"
    exit 1
  fi
  if grep -q "warning:" "$log"; then
    echo "Release build with $compiler: warnings (see $log):"
    grep "warning:" "$log" | sort -u
    status=1
  else
    echo "Release build with $compiler: no warnings"
  fi
done
exit "$status"
