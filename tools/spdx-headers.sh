#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Adds the project's SPDX licence line to every tracked source file that has
# none in its first lines: C++ and CMake sources, shell scripts, the
# templates the build fills in. Other files (Markdown, pictures, the licence
# itself) are left alone. Run it after adding files; it changes nothing that
# already carries the line.
set -euo pipefail
cd "$(dirname "$0")/.."
LINE="SPDX-License-Identifier: GPL-3.0-or-later"

comment_for() { # file -> the comment leader, or nothing to skip it
  case "$1" in
    *.cpp|*.h|*.h.in) echo "//" ;;
    *.cmake|*/CMakeLists.txt|CMakeLists.txt|*.sh|*.sh.in|*.desktop.in|*.rules|*.conf|*.supp|q480|.ci/run|debian/rules) echo "#" ;;
  esac
}

changed=0
while IFS= read -r -d '' f; do
  [ -f "$f" ] || continue
  leader=$(comment_for "$f")
  [ -n "$leader" ] || continue
  head -n 5 "$f" | grep -q "SPDX-License-Identifier:" && continue
  tmp=$(mktemp)
  if head -n 1 "$f" | grep -q '^#!'; then
    { head -n 1 "$f"; echo "$leader $LINE"; tail -n +2 "$f"; } >"$tmp"
  else
    { echo "$leader $LINE"; cat "$f"; } >"$tmp"
  fi
  cat "$tmp" >"$f" # keeps the file's mode
  rm -f "$tmp"
  changed=$((changed + 1))
done < <(git ls-files -z)
echo "spdx: $changed files given the licence line"
