#!/usr/bin/env bash
# Checks a Debian package made by scripts/package.sh: the files an installed system needs are in
# it, its orvelo-aktar runs from a scratch unpacking, its systemd units verify and lintian finds no
# error.
#   scripts/check-package.sh <package.deb>
set -euo pipefail
deb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
version="$(dpkg-deb -f "$deb" Version)"
failed=0
fail() {
  echo "check-package: $*" >&2
  failed=1
}

expected=(
  ./usr/bin/Orvelo_Aktarim ./usr/bin/Velmor_Aktarim ./usr/bin/orvelo-aktar ./usr/bin/reader-sim
  ./usr/share/applications/orvelo-aktarim.desktop ./usr/share/applications/velmor-aktarim.desktop
  ./usr/share/icons/hicolor/scalable/apps/orvelo-aktarim.svg
  ./usr/share/icons/hicolor/scalable/apps/velmor-aktarim.svg
  ./usr/share/man/man1/orvelo-aktar.1.gz ./usr/share/man/man1/reader-sim.1.gz
  ./usr/share/man/man1/Orvelo_Aktarim.1.gz ./usr/share/man/man1/Velmor_Aktarim.1.gz
  ./lib/systemd/system/orvelo-aktar-transfer.service ./lib/systemd/system/orvelo-aktar-transfer.timer
  ./lib/systemd/system/orvelo-aktar-clock.service ./lib/systemd/system/orvelo-aktar-clock.timer
  ./lib/systemd/system/orvelo-aktar-monitor.service
  ./usr/lib/sysusers.d/orvelo-aktarim.conf ./etc/orvelo-aktarim/Orvelo_Aktarim.ini
  ./usr/share/doc/orvelo-aktarim/README.md ./usr/share/doc/orvelo-aktarim/terminal-protocol.md
  ./usr/share/doc/orvelo-aktarim/enroll-file-format.md ./usr/share/doc/orvelo-aktarim/copyright
  ./usr/share/doc/orvelo-aktarim/changelog.gz
)
contents="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
for file in "${expected[@]}"; do
  grep -qxF "$file" <<<"$contents" || fail "$file is not in the package"
done
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends does not name the Qt libraries"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch"

if said="$("$scratch/usr/bin/orvelo-aktar" --version 2>&1)"; then
  grep -q "orvelo-aktar" <<<"$said" && grep -qF "$version" <<<"$said" ||
    fail "orvelo-aktar --version said \"$said\", not its name and $version"
else
  fail "the unpacked orvelo-aktar --version failed: $said"
fi

# The units are verified inside the unpacked tree, so their ExecStart= must name its programs; the
# system's own units give them the targets they are ordered against. Any word from verify is a
# finding (it warns about unknown keys with status 0).
cp -rn /lib/systemd/system/. "$scratch/lib/systemd/system/"
findings="$(systemd-analyze verify --man=no --root="$scratch" "$scratch"/lib/systemd/system/orvelo-aktar-* 2>&1)" ||
  fail "systemd-analyze verify failed"
[ -z "$findings" ] || fail "systemd-analyze verify: $findings"

lintian --fail-on error "$deb" ||
  fail "lintian found errors"

[ "$failed" -eq 0 ] && echo "check-package: $(basename "$deb") is complete"
exit "$failed"
