#!/usr/bin/env bash
# The display step of scripts/test.sh (scripts/with_display.sh), judged from outside: around a
# command that uses the display and exits 1 it returns 1, and no process of the X server it
# started is left afterwards.
set -euo pipefail
step=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vestra_display_check_XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

set +e
"$step" sh -c 'echo "$VESTRA_XVFB_PID" >"$1"; xwininfo -root >/dev/null || exit 9; exit 1' \
    sh "$work/pid" 2>"$work/stderr"
status=$?
set -e
[ "$status" -eq 1 ] || fail "the step returned $status, not the command's 1: $(cat "$work/stderr")"
pid=$(cat "$work/pid")
[ -n "$pid" ] || fail "the command saw no VESTRA_XVFB_PID"
# Gone, not merely dead: the step waits for its server, so not even a zombie may remain.
[ ! -e "/proc/$pid" ] || fail "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) is still there"

# Without a command the step refuses to run and starts nothing.
set +e
"$step" 2>"$work/usage"
status=$?
set -e
[ "$status" -eq 2 ] || fail "the step without a command returned $status"
[ "$(cat "$work/usage")" = "usage: $step command [arguments...]" ] ||
    fail "usage text: $(cat "$work/usage")"
echo "display step: status kept, X server $pid gone"
