#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/demo.png: the demo's firmware update journey at work. The demo
# runs under a private Xvfb with openbox; the script sets "Firmware" to 1.2,
# unplugs and plugs the Virtual Q480, answers the panel's mismatch dialog
# with "Update" (Return: the dialog opens with its first button focused),
# presses the loader's button and takes the screen while the download runs.
# Usage: docs/demo-screenshot.sh [build-dir]   (needs xvfb, openbox, xdotool, imagemagick)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DEMO=$PWD/$BUILD/demo/q480-demo
OUT=$PWD/docs/demo.png

if [ -z "${Q480_SHOT_INSIDE:-}" ]; then
  exec env Q480_SHOT_INSIDE=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

openbox >/dev/null 2>&1 & wm=$!
for _ in $(seq 100); do # until the window manager has announced itself
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
"$DEMO" >/dev/null 2>&1 & demo=$!
trap 'kill -INT "$demo" 2>/dev/null; wait "$demo" 2>/dev/null; kill "$wm" 2>/dev/null || true' EXIT

# The first visible window whose name contains $1, within 60 s.
window() {
  local w=""
  for _ in $(seq 600); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && { echo "$w"; return; }
    sleep 0.1
  done
  echo "no window \"$1\"" >&2
  return 1
}
# A click at content coordinates (x y) of the Virtual Q480 window.
click() { xdotool mousemove --window "$device" "$1" "$2" click 1; sleep 0.3; }

device=$(window "Virtual Q480")
window "Q480 Control Panel" >/dev/null
sleep 2 # the panel has the device and has sent its record

# "Firmware": the chooser takes the focus on a click; Escape closes its list
# and Up picks the entry before 1.3.
click 190 153
xdotool key Escape Up
click 385 153 # Unplug
click 295 153 # Plug in

dialog=$(window "firmware mismatch detected")
xdotool windowactivate --sync "$dialog" key --clearmodifiers Return
loader=$(window "Q480 DFU loader")
sleep 1
for _ in $(seq 20); do # its button, until the download's progress shows
  xdotool mousemove --window "$loader" 200 37 click 1
  for _ in $(seq 20); do
    xdotool search --onlyvisible --name "firmware update" >/dev/null 2>&1 && break 2
    sleep 0.1
  done
done
sleep 0.2 # part of the way
import -window root -crop 910x760+0+0 +repage -colors 64 "$OUT"
echo "wrote $OUT"
