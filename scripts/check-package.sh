#!/usr/bin/env bash
# Checks a Debian package made by scripts/package.sh: the files an installed system needs are in
# it with their modes, its orvelo-aktar runs from a scratch unpacking (on the shipped settings file,
# and creating its files with the units' umask), its maintainer scripts stop and disable the units
# (run against a scratch root), its systemd units verify and keep their hardening, and lintian finds
# no error and no missing hardening.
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
  ./usr/share/doc/orvelo-aktarim/changelog.gz ./usr/share/lintian/overrides/orvelo-aktarim
)
contents="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
for file in "${expected[@]}"; do
  grep -qxF "$file" <<<"$contents" || fail "$file is not in the package"
done
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends does not name the Qt libraries"

# Modes as an installed system needs them: programs 0755, nothing else executable, nothing set-id
# or writable by others.
while read -r mode file; do
  case "$file" in
    ./usr/bin/?*) want=-rwxr-xr-x ;;
    */) want=drwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$file has mode $mode, not $want"
done < <(dpkg-deb -c "$deb" | awk '{ print $1, $6 }' | grep -v '^l')

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch"
control="$scratch/DEBIAN"
dpkg-deb -e "$deb" "$control"
for script in postinst prerm postrm; do
  [ "$(stat -c %a "$control/$script" 2>/dev/null)" = 755 ] || fail "the $script script is missing or not 0755"
  sh -n "$control/$script" || fail "the $script script does not parse"
done

if said="$("$scratch/usr/bin/orvelo-aktar" --version 2>&1)"; then
  grep -q "orvelo-aktar" <<<"$said" && grep -qF "$version" <<<"$said" ||
    fail "orvelo-aktar --version said \"$said\", not its name and $version"
else
  fail "the unpacked orvelo-aktar --version failed: $said"
fi

# The shipped settings file has no reader, so orvelo-aktar status runs cleanly on it; its example
# becomes the reader by taking away the "; " and setting the count (pointed at a loopback port
# where nothing listens, so the run reports that reader as unreachable).
ini="$scratch/etc/orvelo-aktarim/Orvelo_Aktarim.ini"
said="$("$scratch/usr/bin/orvelo-aktar" --settings "$ini" status 2>&1)" ||
  fail "orvelo-aktar status on the shipped settings file failed: $said"
sed -e 's/^; \(\[READER_1\]\|siraNo=\|IP=\|Port=\|cihazNo=\|sifre=\|model=\)/\1/' -e 's/^count=0/count=1/' \
  -e 's/^IP=.*/IP=127.0.0.1/' -e 's/^Port=.*/Port=9/' "$ini" >"$scratch/example.ini"
said="$("$scratch/usr/bin/orvelo-aktar" --settings "$scratch/example.ini" status --json 2>&1)" || true
grep -q '"address": *"127.0.0.1:9"' <<<"$said" ||
  fail "the shipped example reader did not become reader 1: $said"

# Files the program makes keep the umask of the units (0027): a conversion into a scratch folder.
work="$scratch/work"
mkdir "$work"
printf 'h,h,h,h,h,h,h,h,h\r\n1,7,123,a,b,c,d,e,2013/05/02 08:30:00\r\n' >"$work/list.csv"
printf '[READERS]\r\ncount=0\r\n[OUTPUT]\r\npath=%s/\r\npathFile=data.txt\r\nbackup=%s/\r\nbackupFile=backup.txt\r\n[INPUT]\r\ncsvFile=%s/list.csv\r\n' \
  "$work" "$work" "$work" >"$work/settings.ini"
said="$(umask 0027 && "$scratch/usr/bin/orvelo-aktar" --settings "$work/settings.ini" convert 2>&1)" ||
  fail "orvelo-aktar convert in a scratch folder failed: $said"
for file in data.txt backup.txt data.txt.ledger; do
  [ "$(stat -c %a "$work/$file" 2>/dev/null)" = 640 ] ||
    fail "orvelo-aktar made $file with mode $(stat -c %a "$work/$file" 2>&1) under umask 0027, not 640"
done

# The maintainer scripts against a scratch root: removing takes away the links that enabling the
# units made; purging drops the timers' stamps. (Under DPKG_ROOT they leave the running system alone.)
root="$scratch/root"
mkdir -p "$root/etc/systemd/system/timers.target.wants" "$root/etc/systemd/system/multi-user.target.wants" \
  "$root/var/lib/systemd/timers"
enabled=(timers.target.wants/orvelo-aktar-transfer.timer timers.target.wants/orvelo-aktar-clock.timer
  multi-user.target.wants/orvelo-aktar-monitor.service)
for link in "${enabled[@]}"; do
  ln -s "/lib/systemd/system/$(basename "$link")" "$root/etc/systemd/system/$link"
done
touch "$root/var/lib/systemd/timers/stamp-orvelo-aktar-transfer.timer" \
  "$root/var/lib/systemd/timers/stamp-orvelo-aktar-clock.timer"
DPKG_ROOT="$root" sh "$control/prerm" upgrade 2.0 || fail "prerm upgrade failed"
[ -L "$root/etc/systemd/system/${enabled[0]}" ] || fail "prerm upgrade disabled the units"
DPKG_ROOT="$root" sh "$control/prerm" remove || fail "prerm remove failed"
for link in "${enabled[@]}"; do
  [ ! -e "$root/etc/systemd/system/$link" ] && [ ! -L "$root/etc/systemd/system/$link" ] ||
    fail "prerm remove left $link enabled"
done
DPKG_ROOT="$root" sh "$control/postrm" remove || fail "postrm remove failed"
[ -e "$root/var/lib/systemd/timers/stamp-orvelo-aktar-clock.timer" ] || fail "postrm remove purged"
DPKG_ROOT="$root" sh "$control/postrm" purge || fail "postrm purge failed"
[ -z "$(ls -A "$root/var/lib/systemd/timers")" ] || fail "postrm purge left the timers' stamps"
# Stopping, on the running system, goes through deb-systemd-invoke for every unit.
for unit in orvelo-aktar-transfer.timer orvelo-aktar-clock.timer orvelo-aktar-monitor.service \
  orvelo-aktar-transfer.service orvelo-aktar-clock.service; do
  grep -q "$unit" "$control/prerm" || fail "prerm does not stop $unit"
done
grep -q 'deb-systemd-invoke stop' "$control/prerm" || fail "prerm stops nothing"

# The units' own protection: payroll files only for the service's group, a system-call filter,
# and the exposure systemd-analyze rates them at (printed; above 1.5 is a regression).
for unit in "$scratch"/lib/systemd/system/orvelo-aktar-*.service; do
  for setting in UMask=0027 StateDirectoryMode=0750 SystemCallFilter=@system-service; do
    grep -qx "$setting" "$unit" || fail "$(basename "$unit") lacks $setting"
  done
  score="$(systemd-analyze security --offline=yes "$unit" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
  echo "check-package: $(basename "$unit"): exposure $score"
  awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 1.5) }' ||
    fail "$(basename "$unit"): systemd-analyze security rates it ${score:-unknown}, above 1.5"
done

# The units are verified inside the unpacked tree, so their ExecStart= must name its programs; the
# system's own units give them the targets they are ordered against. Any word from verify is a
# finding (it warns about unknown keys with status 0).
cp -rn /lib/systemd/system/. "$scratch/lib/systemd/system/"
findings="$(systemd-analyze verify --man=no --root="$scratch" "$scratch"/lib/systemd/system/orvelo-aktar-* 2>&1)" ||
  fail "systemd-analyze verify failed"
[ -z "$findings" ] || fail "systemd-analyze verify: $findings"

if findings="$(lintian --fail-on error --display-info "$deb" 2>&1)"; then :; else fail "lintian found errors"; fi
echo "$findings"
! grep -q 'hardening-' <<<"$findings" || fail "lintian finds hardening missing"

[ "$failed" -eq 0 ] && echo "check-package: $(basename "$deb") is complete"
exit "$failed"
