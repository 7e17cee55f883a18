#!/usr/bin/env bash
# The README's table of CI steps lists the steps of .ci/run, each once, in the same order.
set -euo pipefail
cd "$(dirname "$0")/../.."

steps=$(grep -E '^bash scripts/' .ci/run)
# The first column of each row of the table under "## Continuous integration".
listed=$(sed -n '/^## Continuous integration$/,/^## /p' README.md |
         sed -n 's/^| `\(bash scripts\/[^`]*\)` |.*/\1/p')
if [ "$steps" != "$listed" ]; then
  echo "ci_steps_test: the README's CI table differs from .ci/run" >&2
  diff <(echo "$steps") <(echo "$listed") | sed 's/^</  .ci\/run:/; s/^>/  README: /' >&2
  exit 1
fi
echo "ci_steps_test: the README lists the $(wc -l <<<"$steps") steps of .ci/run in order"
