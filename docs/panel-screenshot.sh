#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/panel-window.png: the control panel started with "/default" (so
# it shows at once) under a private Xvfb with openbox, window frame included.
# Usage: docs/panel-screenshot.sh [build-dir]   (needs xvfb, openbox, imagemagick)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
PROGRAM=$PWD/$BUILD/lib/q480/q480-control-panel
OUT=$PWD/docs/panel-window.png

if [ -z "${Q480_SHOT_INSIDE:-}" ]; then
  exec env Q480_SHOT_INSIDE=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

box=$(mktemp -d)
trap 'rm -rf "$box"' EXIT
mkdir -p "$box/.config" "$box/run" && chmod 700 "$box/run"
openbox >/dev/null 2>&1 & wm=$!
for _ in $(seq 100); do # until the window manager has announced itself
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
HOME=$box XDG_CONFIG_HOME=$box/.config XDG_RUNTIME_DIR=$box/run "$PROGRAM" /default 2>/dev/null & pid=$!

# The client window, once shown at its default size.
client=""
for _ in $(seq 200); do
  client=$(xwininfo -root -tree 2>/dev/null | awk '/"Q480 Control Panel"/ && /610x508/ && !n++ {print $1}')
  [ -n "$client" ] && xwininfo -id "$client" | grep -q IsViewable && break
  client=""
  sleep 0.05
done
[ -n "$client" ] || { echo "the panel did not show" >&2; kill "$pid" "$wm"; exit 1; }
sleep 0.5 # let it paint its first frame

# The frame is the client's top-level ancestor under the root.
frame=$client
while :; do
  parent=$(xwininfo -tree -id "$frame" | awk '/Parent window id:/{print $4}')
  [ "$parent" = "$(xwininfo -root | awk '/Window id:/{print $4}')" ] && break
  frame=$parent
done
geometry=$(xwininfo -id "$frame" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print w "x" h "+" x "+" y}')
import -window root -crop "$geometry" +repage "$OUT"
kill -INT "$pid"; wait "$pid" || true
kill "$wm" 2>/dev/null || true
echo "wrote $OUT ($geometry)"
