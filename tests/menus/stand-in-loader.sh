#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Stands in for q480-dfu-loader in the panel's tests. Records how it was
# started into the file named by Q480_STAND_IN_RECORD: the number of
# arguments, each argument on its own line, and the descriptors it inherited
# beyond 0, 1 and 2. Writes far more than a pipe holds to both output streams,
# then marks its end after a pause, so that a caller that returns before the
# stand-in has quit is caught.
record=${Q480_STAND_IN_RECORD:?}
inherited=
if [ -n "${Q480_STAND_IN_WATCH_FD:-}" ] && [ -e "/proc/$$/fd/$Q480_STAND_IN_WATCH_FD" ]; then
  inherited="inherited fd $Q480_STAND_IN_WATCH_FD"
fi
{
  echo "argc=$#"
  for a in "$@"; do echo "arg=$a"; done
  [ -n "$inherited" ] && echo "$inherited"
} > "$record"
head -c 300000 /dev/zero | tr '\0' 'o'
head -c 300000 /dev/zero | tr '\0' 'e' >&2
sleep 0.3
echo "quit" >> "$record"
