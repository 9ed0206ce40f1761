#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# man-pages.sh <q480ctl> <folder of the built manual pages>
# Each page renders without a warning from man (as lintian renders it), has
# the NAME line of its program, and q480ctl(1) names every command, option
# and field that `q480ctl --help` names, and the rates it takes.
set -uo pipefail
ctl=$1 pages=$2
fail=0
for page in q480-control-panel q480-dfu-loader q480ctl; do
  file=$pages/$page.1
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then echo "$page.1: man warns: $warnings"; fail=1; fi
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" 2>/dev/null | col -b)
  if ! grep -qE "^ +$page - " <<<"$text"; then echo "$page.1: no NAME line for $page"; fail=1; fi
  for section in SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || { echo "$page.1: no $section section"; fail=1; }
  done
  [ "$page" = q480ctl ] && ctltext=$text
done

# The names in the first column of q480ctl --help's lists: "  status  ...",
# "  preset save FILE  ...", "  vol12, vol34, volHP  ...", "  --help, --version".
# The column where descriptions start is taken from the first list line that
# has one after a gap, and holds for the lines whose names fill it.
help=$("$ctl" --help) || { echo "q480ctl --help failed"; exit 1; }
names=$(awk '
  /^  [^ ]/ { lines[++n] = $0; if (!col && match(substr($0, 3), /[^ ]  +[^ ]/)) col = 3 + RSTART + RLENGTH - 2 }
  END { for (i = 1; i <= n; ++i) { l = lines[i]; name = col && length(l) >= col ? substr(l, 3, col - 3) : substr(l, 3); sub(/  .*/, "", name); print name } }' <<<"$help" \
  | tr ',' '\n' | sed -E 's/^ +//; s/ +$//; s/( [A-Z]+)+$//' | grep -v '^$' | sort -u)
[ -n "$names" ] || { echo "no names found in q480ctl --help"; exit 1; }
count=0
[ -n "${SHOW_NAMES:-}" ] && echo "$names"
while IFS= read -r name; do
  count=$((count + 1))
  # Bold words in the page may be split by the formatting; compare on the text.
  if ! grep -qF -- "$name" <<<"$ctltext"; then echo "q480ctl.1 does not name \"$name\" (q480ctl --help does)"; fail=1; fi
done <<<"$names"
# The rates: the page's source lists the ones q480ctl takes (its help prints
# the panel's one list), no more and no fewer.
helprates=$(grep -oE 'sample rate in Hz: [0-9 ]+' <<<"$help" | grep -oE '[0-9]+' | sort -n | tr '\n' ' ')
manrates=$(grep -oE 'Sample rate in Hz: [0-9, or]+' "$pages/q480ctl.1" | grep -oE '[0-9]+' | sort -n | tr '\n' ' ')
if [ -z "$helprates" ] || [ "$helprates" != "$manrates" ]; then
  echo "q480ctl.1 lists the rates \"$manrates\", q480ctl --help \"$helprates\""; fail=1
fi
[ $fail -eq 0 ] && echo "q480ctl.1 names all $count commands, options and fields of q480ctl --help"
exit $fail
