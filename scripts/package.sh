#!/usr/bin/env bash
# Builds VELDRA for installing (Release, only what is installed, in build/package), installs it
# into a temporary root and checks what is there (the installed veldra runs, man reads the
# installed pages, the installed README names only files that are installed), then makes the
# Debian package veldra_<version>_<arch>.deb, unpacks it into a temporary root, runs the unpacked
# veldra, verifies its unit with systemd-analyze and lints the package with lintian. The package
# is left in build/package/.
#
# With --install (as root) it also installs the package on this machine with dpkg -i, checks the
# system user kav and the installed unit, and removes the package again (and the user kav, when
# this run made it), so that the machine is left as it was.
set -euo pipefail
cd "$(dirname "$0")/.."

install_here=false
[ "${1:-}" = "--install" ] && install_here=true

# Beside what every build needs: scdoc writes the man pages, bcc and elks-libc build DOSPEER.COM
# (shipped with the documentation), lintian checks the package.
bash scripts/setup.sh scdoc lintian bcc elks-libc

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

# Debian's hardening flags, as a package build of the distribution would give them.
build=build/package
cmake -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DVELDRA_TESTS=OFF -DVELDRA_DEBIAN_PACKAGE=ON >/dev/null
cmake --build "$build" --parallel

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every installed file, where the package puts it.
installed=(usr/bin/veldra usr/bin/kavsim usr/share/man/man1/veldra.1.gz
           usr/share/man/man1/kavsim.1.gz usr/share/doc/veldra/README.md
           usr/share/doc/veldra/kavsim.md usr/share/doc/veldra/dosbox.md
           usr/share/doc/veldra/copyright usr/share/doc/veldra/changelog.gz
           usr/share/doc/veldra/dospeer/DOSPEER.COM usr/share/doc/veldra/dospeer/CHECK.TXT
           lib/systemd/system/veldra@.service lib/systemd/system/kavsim-serve@.service
           etc/veldra/veldra.toml)

# What `cmake --install` gives, staged under a root of its own (the settings file goes to
# /etc/veldra, the unit to /lib/systemd/system, beside the prefix /usr).
staged="$work/staged"
DESTDIR="$staged" cmake --install "$build" >/dev/null
for file in "${installed[@]}"; do
  [ -e "$staged/$file" ] || fail "cmake --install left out /$file"
done
# The installed settings file is read back unchanged: every key at its default.
[ "$("$staged/usr/bin/veldra" --config "$staged/etc/veldra/veldra.toml" --print-config)" = \
  "$("$staged/usr/bin/veldra" --print-config)" ] || fail "the installed veldra.toml is not the defaults"
version_line=$("$staged/usr/bin/veldra" --version) || fail "installed veldra --version failed"
case "$version_line" in
  "veldra "[0-9]*) ;;
  *) fail "installed veldra --version printed: $version_line" ;;
esac
version=${version_line#veldra }
echo "Installed: $version_line"
for page in veldra kavsim; do
  text=$(MANWIDTH=80 man -l "$staged/usr/share/man/man1/$page.1.gz" 2>&1) ||
    fail "man -l $page.1.gz failed: $text"
  grep -q "^NAME" <<<"$text" || fail "man -l $page.1.gz shows no NAME section"
done
MANWIDTH=80 man -l "$staged/usr/share/man/man1/veldra.1.gz" | grep -q "EXIT STATUS" ||
  fail "veldra(1) has no EXIT STATUS section"
echo "Installed: man -l reads veldra(1) and kavsim(1)"

# The installed README names only what is installed: every absolute path in it is in the root,
# every file it names beside it (.md, .COM, .TXT, copyright) is in the documentation's folder,
# and it points at nothing of the source tree.
docs="$staged/usr/share/doc/veldra"
named=$(sed '/^```/,/^```/d' "$docs/README.md" | grep -o '`[^` ]*`' | tr -d '`' | sort -u)
checked=0
while read -r name; do
  case "$name" in
    /*) [ -e "$staged$name" ] || fail "the installed README names $name, which is not installed" ;;
    *.md | *.COM | *.TXT | copyright)
      [ -e "$docs/$name" ] || fail "the installed README names $name, which is not beside it" ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
done <<<"$named"
[ "$checked" -gt 0 ] || fail "the installed README names no installed file at all"
if grep -nE '(^|[^a-z])(scripts|build|tools|src|tests|docs)/' "$docs/README.md"; then
  fail "the installed README points into the source tree"
fi
echo "Installed: the README names $checked installed files and nothing else"

# The unit names veldra in the configured prefix (/usr), where the package puts it.
unit_start="^ExecStart=/usr/bin/veldra --config /etc/veldra/veldra.toml -- %f$"
grep -q "$unit_start" "$staged/lib/systemd/system/veldra@.service" ||
  fail "the unit does not start /usr/bin/veldra with /etc/veldra/veldra.toml"

# The Debian package.
arch=$(dpkg --print-architecture)
deb="$build/veldra_${version}_${arch}.deb"
rm -f "$build"/veldra_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || fail "cpack made no $deb (made: $(ls "$build"/*.deb 2>/dev/null))"
echo "Package: $deb"
dpkg-deb -f "$deb" Package Version Architecture Maintainer Depends | sed 's/^/  /'
contents=$(dpkg-deb -c "$deb")
for file in "${installed[@]}"; do
  grep -q " \./$file\$" <<<"$contents" || fail "the package lacks /$file"
done
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = /etc/veldra/veldra.toml ] ||
  fail "the package's conffiles are not /etc/veldra/veldra.toml"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q "libc6" <<<"$depends" || fail "the package's Depends names no libc6"
grep -q "adduser" <<<"$depends" || fail "the package's Depends names no adduser"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -q '^\./postinst$' || fail "the package has no postinst"

root="$work/root"
dpkg-deb -x "$deb" "$root"
[ "$("$root/usr/bin/veldra" --version)" = "veldra $version" ] || fail "unpacked veldra --version"
"$root/usr/bin/veldra" --help | grep -q "Usage" || fail "unpacked veldra --help"
grep -q "$unit_start" "$root/lib/systemd/system/veldra@.service" ||
  fail "the packaged unit does not start /usr/bin/veldra with /etc/veldra/veldra.toml"
echo "Unpacked: veldra --version and --help run"

# The unit as systemd reads it (for the instance /srv/kav/work), with the unpacked veldra.
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/unit"
  sed "s|^ExecStart=/usr/bin/veldra --config /etc|ExecStart=$root/usr/bin/veldra --config $root/etc|" \
    "$root/lib/systemd/system/veldra@.service" >"$work/unit/veldra@.service"
  said=$(cd "$work/unit" && systemd-analyze verify --man=no veldra@srv-kav-work.service 2>&1) ||
    fail "systemd-analyze verify: $said"
  [ -z "$said" ] || fail "systemd-analyze verify: $said"
  sed "s|^ExecStart=/usr/bin/kavsim|ExecStart=$root/usr/bin/kavsim|" \
    "$root/lib/systemd/system/kavsim-serve@.service" >"$work/unit/kavsim-serve@.service"
  said=$(cd "$work/unit" && systemd-analyze verify --man=no kavsim-serve@srv-kav-work.service 2>&1) ||
    fail "systemd-analyze verify (kavsim serve): $said"
  [ -z "$said" ] || fail "systemd-analyze verify (kavsim serve): $said"
  echo "Units: systemd-analyze verify finds nothing to say"
fi

start=$(date +%s)
lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$deb"
echo "lintian: no errors or warnings ($(($(date +%s) - start)) s)"

if $install_here; then
  [ "$(id -u)" -eq 0 ] || fail "--install needs root"
  if dpkg-query -W -f='${Status}' veldra 2>/dev/null | grep -q "install ok installed"; then
    fail "--install: a veldra package is installed here already; remove it first"
  fi
  had_kav=false
  getent passwd kav >/dev/null && had_kav=true
  dpkg -i "$deb" >/dev/null || fail "dpkg -i $deb failed"
  getent passwd kav >/dev/null || fail "dpkg -i made no user kav"
  [ "$(id -gn kav)" = kav ] || fail "the user kav is not in the group kav"
  [ "$(getent passwd kav | cut -d: -f3)" -lt 1000 ] || fail "kav is no system user"
  said=$(systemd-analyze verify --man=no /lib/systemd/system/veldra@.service 2>&1) ||
    fail "systemd-analyze verify /lib/systemd/system/veldra@.service: $said"
  [ -z "$said" ] || fail "systemd-analyze verify /lib/systemd/system/veldra@.service: $said"
  [ "$(veldra --version)" = "veldra $version" ] || fail "the installed veldra --version"
  echo "dpkg -i: user and group kav ($(id kav)), the unit verifies, veldra --version runs"
  dpkg -i "$deb" >/dev/null || fail "dpkg -i again (an upgrade) failed"
  dpkg --purge veldra >/dev/null || fail "dpkg --purge veldra failed"
  [ ! -e /lib/systemd/system/veldra@.service ] || fail "the unit stayed after dpkg --purge"
  getent passwd kav >/dev/null || fail "dpkg --purge removed the user kav"
  if ! $had_kav; then
    deluser --quiet --system kav >/dev/null 2>&1 || true
    getent group kav >/dev/null && delgroup --quiet --system kav >/dev/null 2>&1 || true
  fi
  echo "dpkg -i again and dpkg --purge: done; the machine is as it was"
fi
