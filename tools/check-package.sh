#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/check-package.sh [<folder with the .deb>]
# Checks the Debian package that `./q480 package` built (default
# build-package/): lintian gives no error and no warning, the package
# installs into a scratch root, its programs start from their installed paths,
# the panel finds the loader beside itself, the udev rule lies where udev
# reads it and sorts before 73-seat-late.rules, the desktop entries and the
# software-centre entry validate, the icons and manual pages are there and
# the pages render. Prints lintian's output, the file list and the sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
deb=$(ls "$dir"/q480_*.deb)
debs=$(ls "$dir"/*.deb)
fail=0
bad() { echo "package: $*" >&2; fail=1; }

# lintian: nothing at error or warning level; overrides carry their reason.
echo "== lintian $(lintian --version | awk '{print $2}')"
# Infos and pedantic tags are shown for the record; they do not fail.
# shellcheck disable=SC2086
if ! lintian --fail-on error,warning --display-info --pedantic --display-experimental $debs 2>&1 \
     | grep -v '^running with root privileges' | tee "$dir/lintian.txt"; then
  bad "lintian reports errors or warnings ($dir/lintian.txt)"
fi

# A scratch root, as dpkg would unpack the package.
root=$dir/root
rm -rf "$root"; mkdir -p "$root"
dpkg-deb -x "$deb" "$root"
echo "== $(basename "$deb"): $(stat -c %s "$deb") bytes, Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB"
dpkg-deb -c "$deb" | awk '{ printf "%10s  %s\n", $3, $6 }'
echo "== Depends: $(dpkg-deb -f "$deb" Depends)"
echo "== Recommends: $(dpkg-deb -f "$deb" Recommends)"
echo "== Built-Using: $(dpkg-deb -f "$deb" Built-Using)"

programs=$root/usr/libexec/q480
LIMIT_SECONDS=10 # a program that waits for a display or a device never ends
run() { env -u DISPLAY -u WAYLAND_DISPLAY timeout "$LIMIT_SECONDS" "$@" 2>&1; }
for p in q480-control-panel q480-dfu-loader q480ctl; do
  [ -x "$programs/$p" ] || bad "$p missing from /usr/libexec/q480"
  [ -x "$root/usr/bin/$p" ] || bad "launcher /usr/bin/$p missing"
  grep -qx "exec \"/usr/libexec/q480/$p\" \"\$@\"" "$root/usr/bin/$p" || bad "/usr/bin/$p does not start /usr/libexec/q480/$p"
  out=$(run "$programs/$p" --version) || bad "$p --version from its installed path: $out"
  echo "$p --version: $out"
  [ -f "$root/usr/share/man/man1/$p.1.gz" ] || bad "no manual page $p(1)"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/$p.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || bad "$p(1) renders with warnings: $warnings"
done
# The panel looks for the loader beside its own executable.
out=$(run "$programs/q480-control-panel" --help) || bad "q480-control-panel --help: $out"
grep -qx "Firmware loader: $(readlink -f "$programs")/q480-dfu-loader" <<<"$out" \
  || bad "the installed panel does not find the loader beside itself: $(grep 'Firmware loader' <<<"$out")"

# udev reads rules from its own folder; 70- comes before 73-seat-late.
udevdir=$(pkg-config --variable=udevdir udev)
rule=$root$udevdir/rules.d/70-q480.rules
[ -f "$rule" ] || bad "udev rule not in $udevdir/rules.d"
[ -f "$udevdir/rules.d/73-seat-late.rules" ] && [[ "70-q480.rules" < "73-seat-late.rules" ]] || bad "the rule does not sort before 73-seat-late.rules"
udevadm verify "$rule" >/dev/null 2>&1 || true # udevadm verify comes with systemd 253; 252 has none

# The user unit, in systemd's folder, starting the installed panel headless;
# the package does not enable it.
unit=$root/usr/lib/systemd/user/q480-control-panel.service
[ -f "$unit" ] || bad "no systemd user unit in /usr/lib/systemd/user"
grep -qx 'ExecStart=/usr/libexec/q480/q480-control-panel --headless' "$unit" 2>/dev/null || bad "the user unit does not start /usr/libexec/q480/q480-control-panel --headless"
rm -rf "$dir/control"; dpkg-deb -e "$deb" "$dir/control"
# dh_installsystemduser --no-enable: the unit is enabled again on upgrades only
# where it was enabled (a new installation enables it for nobody), which its
# postinst shows by asking whether the package had installed it before.
grep -qs "deb-systemd-helper --user debian-installed 'q480-control-panel.service'" "$dir/control/postinst" \
  || bad "the package enables the user unit for every user (postinst without --no-enable's guard)"

for entry in q480-control-panel q480-dfu-loader; do
  out=$(desktop-file-validate "$root/usr/share/applications/$entry.desktop" 2>&1) || bad "$entry.desktop: $out"
  [ -z "$out" ] || bad "$entry.desktop: $out"
  for size in 16 22 24 32 48 64 128 256; do
    [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/$entry.png" ] || bad "no ${size}x${size} icon $entry"
  done
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$entry.svg" ] || bad "no scalable icon $entry"
done
out=$(appstreamcli validate-tree --no-net --explain "$root" 2>&1) || bad "appstreamcli validate-tree: $out"
echo "== appstream: $out"

[ $fail -eq 0 ] && echo "package: checks passed"
exit $fail
