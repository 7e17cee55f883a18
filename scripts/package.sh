#!/usr/bin/env bash
# Builds VELDRA for installing (Release, in build/package), installs it into a temporary prefix
# and checks what is there (the installed veldra runs, man reads the installed pages), then makes
# the Debian package veldra_<version>_<arch>.deb, unpacks it into a temporary root, runs the
# unpacked veldra, and lints the package with lintian. The package is left in build/package/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Beside what every build needs: scdoc writes the man pages, lintian checks the package.
bash scripts/setup.sh scdoc lintian

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

# Debian's hardening flags, as a package build of the distribution would give them.
build=build/package
cmake -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DVELDRA_BENCH=OFF -DVELDRA_DEBIAN_PACKAGE=ON >/dev/null
cmake --build "$build" --target veldra kavsim veldra_man veldra_changelog

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What `cmake --install` gives a user, staged in a folder of its own (the settings file goes to
# /etc/veldra, beside the prefix /usr).
staged="$work/staged"
prefix="$staged/usr"
DESTDIR="$staged" cmake --install "$build" >/dev/null
for file in bin/veldra bin/kavsim share/man/man1/veldra.1.gz share/man/man1/kavsim.1.gz \
            share/doc/veldra/README.md share/doc/veldra/kavsim.md share/doc/veldra/copyright \
            share/doc/veldra/examples/veldra@.service share/doc/veldra/examples/kavsim-serve@.service \
            ../etc/veldra/veldra.toml; do
  [ -e "$prefix/$file" ] || fail "cmake --install left out $file"
done
# The installed settings file is read back unchanged: every key at its default.
[ "$("$prefix/bin/veldra" --config "$staged/etc/veldra/veldra.toml" --print-config)" = \
  "$("$prefix/bin/veldra" --print-config)" ] || fail "the installed veldra.toml is not the defaults"
version_line=$("$prefix/bin/veldra" --version) || fail "installed veldra --version failed"
case "$version_line" in
  "veldra "[0-9]*) ;;
  *) fail "installed veldra --version printed: $version_line" ;;
esac
version=${version_line#veldra }
echo "Installed: $version_line"
for page in veldra kavsim; do
  text=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1.gz" 2>&1) ||
    fail "man -l $page.1.gz failed: $text"
  grep -q "^NAME" <<<"$text" || fail "man -l $page.1.gz shows no NAME section"
done
MANWIDTH=80 man -l "$prefix/share/man/man1/veldra.1.gz" | grep -q "EXIT STATUS" ||
  fail "veldra(1) has no EXIT STATUS section"
# The unit names veldra in the configured prefix (/usr), where the package puts it.
unit_start="^ExecStart=/usr/bin/veldra --config /etc/veldra/veldra.toml -- %f$"
grep -q "$unit_start" "$prefix/share/doc/veldra/examples/veldra@.service" ||
  fail "the example unit does not start /usr/bin/veldra with /etc/veldra/veldra.toml"
echo "Installed: man -l reads veldra(1) and kavsim(1)"

# The Debian package.
arch=$(dpkg --print-architecture)
deb="$build/veldra_${version}_${arch}.deb"
rm -f "$build"/veldra_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || fail "cpack made no $deb (made: $(ls "$build"/*.deb 2>/dev/null))"
echo "Package: $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends | sed 's/^/  /'
contents=$(dpkg-deb -c "$deb")
for file in usr/bin/veldra usr/bin/kavsim usr/share/man/man1/veldra.1.gz \
            usr/share/man/man1/kavsim.1.gz usr/share/doc/veldra/copyright \
            usr/share/doc/veldra/changelog.gz usr/share/doc/veldra/README.md \
            usr/share/doc/veldra/examples/veldra@.service etc/veldra/veldra.toml; do
  grep -q " \./$file\$" <<<"$contents" || fail "the package lacks /$file"
done
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = /etc/veldra/veldra.toml ] ||
  fail "the package's conffiles are not /etc/veldra/veldra.toml"
dpkg-deb -f "$deb" Depends | grep -q "libc6" || fail "the package's Depends names no libc6"

root="$work/root"
dpkg-deb -x "$deb" "$root"
[ "$("$root/usr/bin/veldra" --version)" = "veldra $version" ] || fail "unpacked veldra --version"
"$root/usr/bin/veldra" --help | grep -q "Usage" || fail "unpacked veldra --help"
grep -q "$unit_start" "$root/usr/share/doc/veldra/examples/veldra@.service" ||
  fail "the packaged unit does not start /usr/bin/veldra with /etc/veldra/veldra.toml"
echo "Unpacked: veldra --version and --help run"

# The example unit as systemd reads it (for the instance /srv/kav/work), with the unpacked veldra.
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/unit"
  sed "s|^ExecStart=/usr/bin/veldra --config /etc|ExecStart=$root/usr/bin/veldra --config $root/etc|" \
    "$root/usr/share/doc/veldra/examples/veldra@.service" >"$work/unit/veldra@.service"
  said=$(cd "$work/unit" && systemd-analyze verify --man=no veldra@srv-kav-work.service 2>&1) ||
    fail "systemd-analyze verify: $said"
  [ -z "$said" ] || fail "systemd-analyze verify: $said"
  sed "s|^ExecStart=/usr/bin/kavsim|ExecStart=$root/usr/bin/kavsim|" \
    "$root/usr/share/doc/veldra/examples/kavsim-serve@.service" >"$work/unit/kavsim-serve@.service"
  said=$(cd "$work/unit" && systemd-analyze verify --man=no kavsim-serve@srv-kav-work.service 2>&1) ||
    fail "systemd-analyze verify (kavsim serve): $said"
  [ -z "$said" ] || fail "systemd-analyze verify (kavsim serve): $said"
  echo "Units: systemd-analyze verify finds nothing to say"
fi

start=$(date +%s)
lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$deb"
echo "lintian: no errors or warnings ($(($(date +%s) - start)) s)"
