#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# q480ctl talks to the panel only: it carries no HID device handle and no HID
# transport. The panel, which does, is the control that the symbols looked
# for are the right ones (a renamed handle would otherwise pass unnoticed).
#   no-device-handle.sh Q480CTL PANEL
set -u
ctl=$1 panel=$2
symbols='ghidInterface|rawhid_open|HidDevice'
if ! nm -C "$panel" | grep -Eq "$symbols"; then
    echo "the panel has none of $symbols: the check looks for the wrong names" >&2
    exit 1
fi
if nm -C "$ctl" | grep -E "$symbols" >&2; then
    echo "q480ctl links the HID device handle or transport (above)" >&2
    exit 1
fi
