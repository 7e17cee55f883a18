#!/usr/bin/env bash
# Checks that the C++ files are formatted as .clang-format says: every *.cpp and *.h file that git
# knows, but the C of tools/dospeer/ (a DOS program for bcc), or the files named as arguments.
# Names each file that differs, with clang-format's own report of the first lines, and fails.
# Formatting the whole tree is the command it prints.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' ':!:tools/dospeer/*')
fi
[ ${#files[@]} -gt 0 ] || { echo "format_check.sh: no C++ files found" >&2; exit 1; }

differ=()
for file in "${files[@]}"; do
  if ! report=$(clang-format --dry-run --Werror "$file" 2>&1); then
    differ+=("$file")
    head -n 3 <<<"$report" >&2
  fi
done
if [ ${#differ[@]} -gt 0 ]; then
  echo "format_check.sh: ${#differ[@]} of ${#files[@]} files differ from .clang-format:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  echo "Format them with: git ls-files -z -- '*.cpp' '*.h' ':!:tools/dospeer/*' | xargs -0 clang-format -i" >&2
  exit 1
fi
echo "format_check.sh: ${#files[@]} files as .clang-format says"
