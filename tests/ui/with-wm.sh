#!/usr/bin/env bash
# Runs a command with a small window manager (openbox) on the current X display, for the window tests
# that must hold both on a bare X server and under a window manager. Usage: with-wm.sh COMMAND [ARGS...]
# (inside onscreen.sh)
set -euo pipefail
if ! command -v openbox >/dev/null; then
    echo "with-wm.sh: openbox is missing (Debian package openbox)" >&2
    exit 1
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true' EXIT
# the manager is up once its own window exists
for _ in $(seq 1 50); do
    xdotool search --class openbox >/dev/null 2>&1 && break
    sleep 0.1
done
MVX_WINDOW_MANAGER=openbox "$@"
