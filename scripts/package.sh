#!/usr/bin/env bash
# Builds VELDRA for installing (Release, only what is installed, in build/package), installs it
# into a temporary root and checks what is there (the installed veldra runs, man reads the
# installed pages, the installed README names only files that are installed), then makes the
# Debian package veldra_<version>_<arch>.deb, unpacks it into a temporary root, runs the unpacked
# veldra, verifies its unit with systemd-analyze and lints the package with lintian. The package
# is left in build/package/.
#
# With --install (as root) it also installs the package on this machine with dpkg -i, checks the
# system user kav, the bank's place /var/lib/veldra and the installed unit, runs the unit's
# ExecStart line as kav with the bank on for a host that kavsim makes, and removes the package
# again (and the user kav, when this run made it), so that the machine is left as it was.
set -euo pipefail
cd "$(dirname "$0")/.."

install_here=false
[ "${1:-}" = "--install" ] && install_here=true

# Beside what every build needs: scdoc writes the man pages, bcc and elks-libc build DOSPEER.COM
# (shipped with the documentation), lintian checks the package, systemd's systemd-analyze
# verifies the units.
bash scripts/setup.sh scdoc lintian bcc elks-libc systemd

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
# The unit's place for a bank, and its restarts: a fault that cannot heal (64) is not restarted,
# the rest only within the start limit; the stop waits out one dealer's play.
unit_directives=(StateDirectory=veldra StateDirectoryMode=0750 Restart=on-failure
                 RestartPreventExitStatus=64 RestartSec=5 StartLimitIntervalSec=120
                 StartLimitBurst=10 TimeoutStopSec=45)
check_unit() {
  for directive in "${unit_directives[@]}"; do
    grep -qx "$directive" "$1" || fail "$1 lacks the line $directive"
  done
}
check_unit "$staged/lib/systemd/system/veldra@.service"
# The settings file shows the bank's line at the package's place, commented out; uncommented, it
# is read as that bank.
bank_line='path = "/var/lib/veldra/bank.db"'
grep -qx "# $bank_line" "$staged/etc/veldra/veldra.toml" ||
  fail "the installed veldra.toml does not show the line # $bank_line"
sed "s|^# $bank_line\$|$bank_line|" "$staged/etc/veldra/veldra.toml" >"$work/bank.toml"
"$staged/usr/bin/veldra" --config "$work/bank.toml" --print-config | grep -qx "$bank_line" ||
  fail "veldra.toml with its bank line uncommented does not name /var/lib/veldra/bank.db"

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
check_unit "$root/lib/systemd/system/veldra@.service"
echo "Unpacked: veldra --version and --help run"

# The unit as systemd reads it (for the instance /srv/kav/work), with the unpacked veldra.
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (Debian's systemd)"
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

start=$(date +%s)
lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$deb"
echo "lintian: no errors or warnings ($(($(date +%s) - start)) s)"

if $install_here; then
  [ "$(id -u)" -eq 0 ] || fail "--install needs root"
  if dpkg-query -W -f='${Status}' veldra 2>/dev/null | grep -q "install ok installed"; then
    fail "--install: a veldra package is installed here already; remove it first"
  fi
  [ ! -e /var/lib/veldra ] ||
    fail "--install: /var/lib/veldra is here already (a bank?); move it away first"
  had_kav=false
  getent passwd kav >/dev/null && had_kav=true
  dpkg -i "$deb" >/dev/null || fail "dpkg -i $deb failed"
  getent passwd kav >/dev/null || fail "dpkg -i made no user kav"
  [ "$(id -gn kav)" = kav ] || fail "the user kav is not in the group kav"
  [ "$(getent passwd kav | cut -d: -f3)" -lt 1000 ] || fail "kav is no system user"
  [ "$(stat -c '%U:%G %a' /var/lib/veldra 2>&1)" = "kav:kav 750" ] ||
    fail "/var/lib/veldra is not the user kav's with mode 0750: $(ls -ld /var/lib/veldra 2>&1)"
  said=$(systemd-analyze verify --man=no /lib/systemd/system/veldra@.service 2>&1) ||
    fail "systemd-analyze verify /lib/systemd/system/veldra@.service: $said"
  [ -z "$said" ] || fail "systemd-analyze verify /lib/systemd/system/veldra@.service: $said"
  check_unit /lib/systemd/system/veldra@.service
  [ "$(veldra --version)" = "veldra $version" ] || fail "the installed veldra --version"
  echo "dpkg -i: user and group kav ($(id kav)), /var/lib/veldra kav's (0750), the unit verifies," \
    "veldra --version runs"

  # The unit's ExecStart line run by hand as kav, with the installed settings and their bank line
  # uncommented, for a host made by kavsim: the dealer logs on and its bank is in /var/lib/veldra.
  host=$(mktemp -d /tmp/veldra-host.XXXXXX)
  dealer=""
  trap 'if [ -n "$dealer" ]; then kill "$dealer" 2>/dev/null || true; fi; rm -rf "$work" "$host"' EXIT
  kavsim init "$host" --nodes 4 >/dev/null || fail "kavsim init $host failed"
  chown -R kav:kav "$host"
  sed -i "s|^# $bank_line\$|$bank_line|" /etc/veldra/veldra.toml
  exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/veldra@.service)
  # shellcheck disable=SC2086  # the unit's line, split into words as systemd splits it
  setpriv --reuid=kav --regid=kav --init-groups ${exec_start//%f/$host} \
    </dev/null >"$work/dealer.log" 2>&1 &
  dealer=$!
  for _ in $(seq 100); do
    grep -q "^Logging onto KAV as node" "$work/dealer.log" && break
    kill -0 "$dealer" 2>/dev/null || break
    sleep 0.2
  done
  grep -q "^Logging onto KAV as node" "$work/dealer.log" ||
    fail "the unit's line as kav did not log on: $(cat "$work/dealer.log")"
  [ "$(stat -c %U /var/lib/veldra/bank.db 2>&1)" = kav ] ||
    fail "no bank of kav's in /var/lib/veldra: $(ls -l /var/lib/veldra)"
  kill -TERM "$dealer"
  wait "$dealer" || fail "the dealer ended with $? at SIGTERM: $(cat "$work/dealer.log")"
  dealer=""
  grep -q "^The dealer logged off node [0-9]* (SIGTERM)\.$" "$work/dealer.log" ||
    fail "the dealer did not log off: $(cat "$work/dealer.log")"
  rm -f /var/lib/veldra/bank.db /var/lib/veldra/bank.db-wal /var/lib/veldra/bank.db-shm
  sed -i "s|^$bank_line\$|# $bank_line|" /etc/veldra/veldra.toml
  echo "As kav, the unit's line with the bank on: logged on, /var/lib/veldra/bank.db made," \
    "logged off at SIGTERM"

  dpkg -i "$deb" >/dev/null || fail "dpkg -i again (an upgrade) failed"
  dpkg --purge veldra >/dev/null || fail "dpkg --purge veldra failed"
  [ ! -e /lib/systemd/system/veldra@.service ] || fail "the unit stayed after dpkg --purge"
  [ ! -e /var/lib/veldra ] || fail "the empty /var/lib/veldra stayed after dpkg --purge"
  getent passwd kav >/dev/null || fail "dpkg --purge removed the user kav"
  if ! $had_kav; then
    deluser --quiet --system kav >/dev/null 2>&1 || true
    getent group kav >/dev/null && delgroup --quiet --system kav >/dev/null 2>&1 || true
  fi
  echo "dpkg -i again and dpkg --purge: done; the machine is as it was"
fi
