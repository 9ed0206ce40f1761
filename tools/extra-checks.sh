#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that ./q480 test runs after ctest. Each check is one function, listed
# in CHECKS at the bottom; add yours the same way. Keep each bounded in time.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

# The libFuzzer targets need clang; they build in their own folder.
fuzz_build() {
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$ROOT" -B "$ROOT/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
    -DQ480_BUILD_FUZZ=ON -DQ480_BUILD_TESTS=OFF -DQ480_BUILD_BENCH=OFF >/dev/null
  cmake --build "$ROOT/build-fuzz" -j "$JOBS" --target "$@"
}

# fuzz_run <target> <seconds>: a fresh corpus each run, findings kept in build-fuzz/.
fuzz_run() {
  local target=$1 seconds=$2 corpus
  corpus=$(mktemp -d)
  echo "fuzz: $target for ${seconds}s"
  if ! (cd "$ROOT/build-fuzz" && "./fuzz/$target" -max_total_time="$seconds" -print_final_stats=0 \
        -artifact_prefix="$ROOT/build-fuzz/$target-" "$corpus" >"$ROOT/build-fuzz/$target.log" 2>&1); then
    rm -rf "$corpus"
    tail -40 "$ROOT/build-fuzz/$target.log"
    echo "fuzz: $target FAILED (artifact in build-fuzz/)" >&2
    return 1
  fi
  rm -rf "$corpus"
  grep -E '^#[0-9]+.*DONE' "$ROOT/build-fuzz/$target.log" | tail -1 || true
}

check_fuzz_link() {
  fuzz_build fuzz_report_decoder fuzz_hid_report_descriptor
  fuzz_run fuzz_report_decoder 20
  fuzz_run fuzz_hid_report_descriptor 10
}

# Every tracked C++ file is formatted as .clang-format says (clang-format 14;
# fix with: clang-format -i <file>).
check_format() {
  local bad=()
  while IFS= read -r -d '' f; do
    clang-format-14 --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done < <(git ls-files -z '*.cpp' '*.h')
  if [ ${#bad[@]} -gt 0 ]; then
    echo "format: not formatted as .clang-format says (run clang-format-14 -i on them):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    return 1
  fi
  echo "format: every tracked .cpp and .h file is formatted"
}

check_fuzz_settings() {
  fuzz_build fuzz_settings_xml
  fuzz_run fuzz_settings_xml 15
}

# The Debian package, built from a fresh copy of the tree with tests off
# (nothing reused from the test build), then checked as installed.
check_package() {
  JOBS=$JOBS ./q480 package
  tools/check-package.sh build-package
}

CHECKS=(
  check_format
  check_package
  check_fuzz_link
  check_fuzz_settings
)

for check in "${CHECKS[@]}"; do
  "$check"
done
echo "extra checks passed"
