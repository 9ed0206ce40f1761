#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# information.sh <q480-control-panel> <q480-dfu-loader> <q480ctl>
# --help and --version print and end at once, with no display and no
# running panel: each must end within its limit with status 0.
set -uo pipefail
panel=$1 loader=$2 ctl=$3
LIMIT_SECONDS=10 # far above what it takes (milliseconds); a program that waits for a display or a device never ends
fail=0
check() { # expected-pattern program args...
  local pattern=$1; shift
  local out rc
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout "$LIMIT_SECONDS" "$@" 2>&1); rc=$?
  if [ $rc -ne 0 ]; then echo "$* ended with $rc (124: still running after ${LIMIT_SECONDS}s): $out"; fail=1; return; fi
  grep -qE -- "$pattern" <<<"$out" || { echo "$*: output lacks /$pattern/: $out"; fail=1; }
}
check '^Q480 Control Panel [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$' "$panel" --version
check '^Usage: q480-control-panel ' "$panel" --help
check '^Usage: q480-control-panel ' "$panel" -h
# The panel names the loader it would start: the one beside it.
check "^Firmware loader: $(dirname "$(readlink -f "$panel")")/q480-dfu-loader\$" "$panel" --help
check '^Q480 DFU loader [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$' "$loader" --version
check '^Usage: q480-dfu-loader ' "$loader" --help
check '^q480ctl [0-9]+\.[0-9]+\.[0-9]+$' "$ctl" --version
[ $fail -eq 0 ] && echo "--help and --version answer without a display"
exit $fail
