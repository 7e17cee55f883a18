#!/usr/bin/env bash
# scripts/format_check.sh on a small repository of its own: a file formatted as .clang-format says
# passes; one misformatted line fails the check, which names the file and the line.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT
mkdir -p "$repo/scripts" "$repo/src" "$repo/tools/dospeer"
cp "$source_dir/scripts/format_check.sh" "$source_dir/scripts/setup.sh" "$repo/scripts/"
cp "$source_dir/.clang-format" "$repo/"
cat >"$repo/src/sum.cpp" <<'CPP'
#include <vector>

int Sum(const std::vector<int>& values) {
  int sum = 0;
  for (int value : values) sum += value;
  return sum;
}
CPP
# C for another compiler, which the check leaves alone however it looks.
printf 'int  main( ){return 0 ;}\n' >"$repo/tools/dospeer/dospeer.h"
git -C "$repo" init -q
git -C "$repo" add -A

fail() {
  echo "format_check_test: $*" >&2
  exit 1
}

out=$(bash "$repo/scripts/format_check.sh" 2>&1) || fail "a formatted tree failed the check: $out"
grep -q "1 files as .clang-format says" <<<"$out" || fail "unexpected report: $out"

sed -i 's/  int sum = 0;/  int sum  =0;/' "$repo/src/sum.cpp"
if out=$(bash "$repo/scripts/format_check.sh" 2>&1); then
  fail "a misformatted line passed the check: $out"
fi
grep -q "src/sum.cpp:4:" <<<"$out" || fail "the report does not name src/sum.cpp line 4: $out"
grep -q "1 of 1 files differ" <<<"$out" || fail "unexpected report: $out"
echo "format_check_test: a formatted file passes, a misformatted line fails and is named"
echo "$out" | head -n 3
