#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program under the umockdev preload. With AddressSanitizer the
# preload comes before the ASan runtime, which ASan must be told to accept.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec env LD_PRELOAD="libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
