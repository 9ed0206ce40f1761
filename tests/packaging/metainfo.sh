#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# metainfo.sh <metainfo.xml>
# The software-centre entry validates (no network: screenshots are not
# fetched) and offers the package for both USB identities of the interface.
set -uo pipefail
file=$1
fail=0
out=$(appstreamcli validate --no-net --explain "$file" 2>&1) || { echo "$out"; fail=1; }
for id in usb:v17C8p700Bd\* usb:v17C8p700Dd\*; do
  grep -qF "<modalias>$id</modalias>" "$file" || { echo "no modalias $id"; fail=1; }
done
grep -q '<launchable type="desktop-id">q480-control-panel.desktop</launchable>' "$file" || { echo "no launchable"; fail=1; }
[ $fail -eq 0 ] && echo "metainfo valid: $out"
exit $fail
