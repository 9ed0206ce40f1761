#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# systemd-unit.sh <built unit> <q480-control-panel> <folder of the built manual pages>
# The user unit as it is installed passes systemd-analyze --user verify with
# nothing to say: every key known, the program it starts there and
# executable, the manual pages it names found. The installed paths are not
# there in a build tree, so the check runs on a copy whose ExecStart names
# the built program, with the built manual pages on MANPATH.
set -uo pipefail
unit=$1 panel=$2 pages=$3
fail=0
bad() { echo "$*"; fail=1; }

exec_line=$(grep '^ExecStart=' "$unit")
[[ "$exec_line" =~ ^ExecStart=/[^\ ]+/q480-control-panel\ --headless$ ]] || bad "ExecStart is not the installed panel with --headless: $exec_line"
grep -qx 'WantedBy=default.target' "$unit" || bad "not wanted by default.target: systemctl --user enable would not start it"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/units" "$work/man/man1" "$work/runtime"
chmod 700 "$work/runtime"
sed "s|^ExecStart=[^ ]*|ExecStart=$panel|" "$unit" >"$work/units/$(basename "$unit")"
for page in "$pages"/*.1; do cp "$page" "$work/man/man1/"; done
out=$(XDG_RUNTIME_DIR=$work/runtime MANPATH=$work/man systemd-analyze --user verify "$work/units/$(basename "$unit")" 2>&1)
rc=$?
[ $rc -eq 0 ] || bad "systemd-analyze verify failed ($rc): $out"
[ -z "$out" ] || bad "systemd-analyze verify says: $out"
[ $fail -eq 0 ] && echo "$(basename "$unit") verifies"
exit $fail
