#!/usr/bin/env bash
# Runs a command under a virtual X display (xvfb-run), for the few editor tests that need real
# windows. Usage: onscreen.sh COMMAND [ARGS...]
set -euo pipefail
if ! command -v xvfb-run >/dev/null; then
    echo "onscreen.sh: xvfb-run is missing (Debian package xvfb)" >&2
    exit 1
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
