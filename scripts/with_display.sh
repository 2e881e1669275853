#!/usr/bin/env bash
# Runs a command with an X display of its own: starts one Xvfb on a free display number (Xvfb
# picks it and reports it once it is ready, so parallel checkouts do not collide), exports
# DISPLAY (and VESTRA_XVFB_PID, the server's process id), checks that OpenGL renders there with
# Mesa's llvmpipe, runs the command and stops the server whatever way the script ends. The exit
# status is the command's.
#
# Usage: scripts/with_display.sh command [arguments...]
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vestra_display_XXXXXX")
xvfb_pid=
stop_display() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_display EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb writes the display number to the descriptor once it accepts clients; the fifo makes the
# read below wait for that moment.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1600x1200x24 +extension GLX -nolisten tcp -noreset \
    3>"$work/displayfd" 2>"$work/xvfb.log" &
xvfb_pid=$!
display=
if ! read -r -t 20 display <"$work/displayfd" || [ -z "$display" ]; then
    echo "Xvfb did not start; its output:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"
export VESTRA_XVFB_PID=$xvfb_pid

glx=$(LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe glxinfo -B 2>&1) || true
if ! grep -q "llvmpipe" <<<"$glx"; then
    echo "OpenGL on the test display $DISPLAY is not Mesa's llvmpipe, which the GUI tests" \
         "need (install libgl1-mesa-dri and mesa-utils: scripts/install-deps.sh). glxinfo -B" \
         "said:" >&2
    echo "$glx" >&2
    exit 1
fi

set +e
"$@"
status=$?
set -e
exit $status
