#!/usr/bin/env bash
# The Standalone on a virtual display: its window shows the editor at 1200 x 780, and a
# screenshot of the screen shows the editor's background where the window is.
# Usage: standalone-shot.sh STANDALONE OUT_PNG   (run inside onscreen.sh)
set -euo pipefail
app="$1"
out="$2"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
# its own settings and presets, so the user's stored scale or browser state plays no part
HOME="$home" XDG_CONFIG_HOME="$home/.config" MVX_LOG_FILE=off "$app" >/dev/null 2>&1 &
pid=$!
win=""
for _ in $(seq 1 100); do
    win=$(xdotool search --onlyvisible --name "Morvessa Pro" 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && break
    sleep 0.1
done
if [ -z "$win" ]; then
    echo "no Standalone window appeared" >&2
    exit 1
fi
sleep 1.5   # first paint
import -window root "$out"
# the window is the editor plus JUCE's frame: a 4-pixel border and a 26-pixel title bar
size=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
echo "window $size"
if [ "$size" != "1208x814" ]; then
    echo "the editor is not 1200 x 780 (window $size)" >&2
    exit 1
fi
# the editor's darkest background just above its bottom left corner, in the screenshot
pos=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
read -r x y <<<"$pos"
rgb=$(convert "$out" -format "%[fx:int(255*p{$((x + 10)),$((y + 806))}.r)] %[fx:int(255*p{$((x + 10)),$((y + 806))}.g)] %[fx:int(255*p{$((x + 10)),$((y + 806))}.b)]" info:)
echo "pixel $rgb"
read -r r g b <<<"$rgb"
if [ "$r" -gt 14 ] || [ "$g" -gt 16 ] || [ "$b" -gt 22 ]; then
    echo "unexpected colour at the editor's bottom left: $rgb" >&2
    exit 1
fi
