#!/usr/bin/env bash
# Makes the Windows release, build/windows-release/veldra-<version>-windows-x86_64.zip: veldra.exe
# and kavsim.exe cross-built by the windows preset and stripped, veldra.toml (the package's
# settings file without its Linux place for a bank: every key at its default), README.txt for Windows users (from
# docs/windows/README-Windows.txt) and LICENSE.txt, all with Windows line ends. Checks the
# executables before they are packed: they may import only DLLs that every Windows has, and they
# must run under Wine (veldra.exe prints its version, kavsim.exe its usage). Installs mingw-w64
# and Wine as scripts/windows.sh does.
#
# The executables run in a Wine prefix of this run's own, made before anything they print is
# read (Wine's first start in a new prefix prints lines of its own): every run is a first run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/windows.sh --build-only

version=$(sed -n 's/^project(veldra VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt" >&2; exit 1; }
name="veldra-$version-windows-x86_64"
out=build/windows-release
stage="$out/$name"
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage"

for exe in veldra kavsim; do
  x86_64-w64-mingw32-strip -o "$stage/$exe.exe" "build/windows/$exe.exe"
done
sed 's/$/\r/' docs/windows/README-Windows.txt >"$stage/README.txt"
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
defaults=$(sed -e "/^# The package's place for a bank/d" \
               -e 's|^# path = "/var/lib/veldra/bank.db"$|path = ""|' packaging/veldra.toml)
printf '%s\n' "$defaults" | sed 's/$/\r/' >"$stage/veldra.toml"

# Only the system's own DLLs: nothing has to be shipped beside the executable.
system_dlls="^(KERNEL32|ADVAPI32|SHELL32|USER32|msvcrt|WS2_32|bcrypt|ntdll)\.dll$"
for exe in "$stage"/*.exe; do
  others=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
           grep -Eiv "$system_dlls" || true)
  if [ -n "$others" ]; then
    echo "release.sh: $(basename "$exe") needs DLLs that Windows does not have: $others" >&2
    exit 1
  fi
done

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or Gecko installer prompts in the prefix
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
/usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
/usr/lib/wine/wineserver -w  # the prefix is whole once its first start has ended
printed=$(/usr/lib/wine/wine64 "$stage/veldra.exe" --version </dev/null 2>&1 | tr -d '\r')
usage=$(/usr/lib/wine/wine64 "$stage/kavsim.exe" --help </dev/null 2>&1 | tr -d '\r' | head -2)
# The packed settings file, as the packed dealer reads it: the defaults.
settings=$(/usr/lib/wine/wine64 "$stage/veldra.exe" --config "$stage/veldra.toml" --print-config \
           </dev/null 2>&1 | tr -d '\r')
if [ "$printed" != "veldra $version" ]; then
  echo "release.sh: the packed veldra.exe --version printed: $printed" >&2
  exit 1
fi
if [ "$settings" != "$defaults" ]; then
  echo "release.sh: the packed veldra.exe does not read the packed veldra.toml as the defaults:" >&2
  echo "$settings" >&2
  exit 1
fi
if [ "$usage" != "$(printf 'usage:\n  kavsim init DIR --nodes N')" ]; then
  echo "release.sh: the packed kavsim.exe --help printed: $usage" >&2
  exit 1
fi

python3 - "$out" "$name" <<'PY'
import os, sys, zipfile
out, name = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(os.path.join(out, name + ".zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for entry in sorted(os.listdir(os.path.join(out, name))):
        z.write(os.path.join(out, name, entry), name + "/" + entry)
PY
echo "release.sh: $out/$name.zip"
python3 -m zipfile -l "$out/$name.zip"
