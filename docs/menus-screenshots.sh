#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/about-window.png and docs/menus-config.png: the About window and
# the panel with its "Config" menu open, drawn from the real components under a
# private Xvfb by the menus_screenshot_tests program.
# Usage: docs/menus-screenshots.sh [build-dir]   (needs xvfb)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" --target menus_screenshot_tests >/dev/null
Q480_SCREENSHOT_DIR=$PWD/docs xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$BUILD/tests/menus/menus_screenshot_tests" >/dev/null
echo "docs/about-window.png docs/menus-config.png"
