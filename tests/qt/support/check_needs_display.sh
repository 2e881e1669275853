#!/usr/bin/env bash
# An xcb test program started without DISPLAY stops at once with the rig's own message and
# status 1, before Qt can abort on the missing display.
set -euo pipefail
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vestra_needs_display_XXXXXX")
trap 'rm -rf "$work"' EXIT

set +e
env -u DISPLAY QT_QPA_PLATFORM=xcb "$program" >"$work/stdout" 2>"$work/stderr"
status=$?
set -e
expected="DISPLAY is not set: run the GUI tests through scripts/test.sh"
if [ "$status" -ne 1 ] || [ "$(cat "$work/stderr")" != "$expected" ] || [ -s "$work/stdout" ]; then
    echo "FAIL: status $status; stderr:" >&2
    cat "$work/stderr" >&2
    echo "stdout:" >&2
    cat "$work/stdout" >&2
    exit 1
fi
echo "without DISPLAY: status 1 and the rig's message"
