#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program with the umockdev preload, so that its in-process
# testbed stands in for the kernel's USB devices. The preload comes before the
# sanitizer runtime, which ASan accepts once told not to check the order.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
LD_PRELOAD="libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}" exec "$@"
