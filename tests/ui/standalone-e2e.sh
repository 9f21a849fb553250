#!/usr/bin/env bash
# The Standalone end to end on a virtual display, driven as a person would with the mouse and keys:
# the browser opened, a folder of WAVs loaded from it, a key played on the on-screen keyboard, the
# volume turned and undone, a user preset saved under a typed name and loaded again from the preset
# menu. Each step leaves a screenshot "standalone-e2e-*.png" in OUT_DIR and is checked by what a
# person would see (pixels) or what the Standalone writes (its log, the saved preset).
# Usage: standalone-e2e.sh STANDALONE OUT_DIR   (run inside onscreen.sh)
set -euo pipefail
app="$1"
out="$2"
mkdir -p "$out"
rm -f "$out"/standalone-e2e-*.png   # the artefacts are this run's only
tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }; rm -rf "$tmp"' EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$tmp/screen.png" ] && cp "$tmp/screen.png" "$out/standalone-e2e-failed.png"
    [ -f "$tmp/mvx.log" ] && sed 's/^/  log: /' "$tmp/mvx.log" >&2
    exit 1
}

# three one-second notes in a folder the browser lists on start (its last folder, kept in Library.xml)
mkdir -p "$tmp/lib/Keys" "$tmp/settings" "$tmp/presets" "$tmp/home"
for n in "C2 65.406" "C3 130.81" "C4 261.63"; do
    read -r name hz <<<"$n"
    sox -n -r 48000 -b 16 -c 1 "$tmp/lib/Keys/Keys $name.wav" synth 1 sine "$hz" vol 0.5
done
cat >"$tmp/settings/Library.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<MorvessaProLibrary version="1">
  <Settings previewGainDb="-6.00" autoPreview="0" previewSync="0" lastFolder="$tmp/lib"/>
  <Locations><L path="$tmp/lib"/></Locations>
  <Favourites/>
  <Recent/>
</MorvessaProLibrary>
EOF

HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" MVX_SETTINGS_DIR="$tmp/settings" \
    MVX_PRESET_DIR="$tmp/presets" MVX_LOG_FILE="$tmp/mvx.log" "$app" >/dev/null 2>&1 &
pid=$!

# polls COMMAND every 0.1 s for up to SECONDS
poll() {
    local seconds="$1"
    shift
    local i
    for i in $(seq 1 $((seconds * 10))); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}

win=""
find_window() { win=$(xdotool search --onlyvisible --name "Morvessa Pro" 2>/dev/null | head -n1 || true); [ -n "$win" ]; }
poll 20 find_window || fail "no Standalone window appeared"
# at the screen's top left, so the window grown by the browser stays on screen
xdotool windowmove --sync "$win" 0 0 || xdotool windowmove "$win" 0 0

# the editor's origin on screen: inside JUCE's frame, a 4-pixel border and a 26-pixel title bar
ox=0
oy=0
origin() {
    local pos
    pos=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
    read -r ox oy <<<"$pos"
    ox=$((ox + 4))
    oy=$((oy + 30))
}
size() { xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p'; }

# a screenshot of the whole screen, and pixels from it in editor coordinates
screen="$tmp/screen.png"
grab() { import -window root "$screen"; }
shot() { grab; cp "$screen" "$out/standalone-e2e-$1.png"; }
pixel() {   # X Y [FILE] -> "r g b"
    local f="${3:-$screen}"
    convert "$f" -format "%[fx:int(255*p{$((ox + $1)),$((oy + $2))}.r)] %[fx:int(255*p{$((ox + $1)),$((oy + $2))}.g)] %[fx:int(255*p{$((ox + $1)),$((oy + $2))}.b)]" info:
}
# the share of a region (X Y W H) drawn in strong blue, as the waveform is, 0..1000
blue() {
    convert "$screen" -crop "$3x$4+$((ox + $1))+$((oy + $2))" +repage -fx "(b-r>0.35)?1:0" -format "%[fx:int(1000*mean)]" info:
}
click() { xdotool mousemove --sync $((ox + $1)) $((oy + $2)) click "${3:-1}"; }
logged() { [ -f "$tmp/mvx.log" ] && grep -qF "$1" "$tmp/mvx.log"; }
settled() {   # two grabs 0.3 s apart are the same picture
    grab
    cp "$screen" "$tmp/a.png"
    sleep 0.3
    grab
    [ "$(compare -metric AE "$tmp/a.png" "$screen" null: 2>&1 || true)" = "0" ]
}

origin
poll 10 settled || true

# 1: the editor, then the browser opened with its button: the window grows to 1480 x 780
shot 1-open
[ "$(size)" = "1208x814" ] || fail "the editor did not open at 1200 x 780 (window $(size))"
click 871 28
grown() { [ "$(size)" = "1488x814" ]; }
poll 10 grown || fail "BROWSER did not open the browser (window $(size))"
origin
poll 10 settled || true
shot 1b-browser

# 2: the folder selected in the browser's list and loaded with LOAD: a three-zone instrument whose
# first sample's waveform fills the sample view
wave="270 110 1000 130"   # the sample view's waveform, left of its zoom buttons
grab
empty=$(blue $wave)
mapped="Loaded: Mapped 3 samples as a multisample, C1 to C3."
load_folder() {   # the row, then LOAD; again if the list was not there yet when the row was clicked
    click 60 197
    sleep 0.2
    click 58 708
    poll 4 logged "$mapped"
}
load_folder || load_folder || load_folder || fail "LOAD did not map the folder"
poll 10 settled || true
shot 2-loaded
shown=$(blue $wave)
echo "sample view in blue: empty $empty, loaded $shown"
[ "$shown" -gt $((empty + 20)) ] || fail "no waveform in the sample view after the load ($empty -> $shown)"

# 3: middle C held on the on-screen keyboard lights up blue, and goes back when let go
key="801 722"
xdotool mousemove --sync $((ox + 801)) $((oy + 722)) mousedown 1
lit_now() { grab; read -r r _ b <<<"$(pixel $key)"; [ $((b - r)) -gt 40 ]; }
poll 5 lit_now || fail "the key did not light up: $(pixel $key)"
shot 3-key
xdotool mouseup 1
idle_now() { grab; read -r r _ b <<<"$(pixel $key)"; [ $((b - r)) -lt 40 ] && [ $((r - b)) -lt 40 ]; }
poll 5 idle_now || fail "the key stayed lit after release: $(pixel $key)"

# 4: the header's volume knob turned with the wheel; 5: Ctrl+Z puts it back as it was
vol="1340 12 92 32"
crop() { convert "$1" -crop "$4x$5+$((ox + $2))+$((oy + $3))" +repage "$6"; }
xdotool mousemove --sync $((ox + 1355)) $((oy + 28))
poll 10 settled || true
crop "$screen" $vol "$tmp/vol-before.png"
# one xdotool for all five clicks: they must reach the editor within its 400 ms gesture window to
# be one undo step, and five processes started on a loaded machine can take longer than that
xdotool click --repeat 5 --delay 50 4
# pixels of the knob and its value that differ from before the turn
vol_moved() { grab; crop "$screen" $vol "$tmp/vol-now.png"; compare -fuzz 5% -metric AE "$tmp/vol-before.png" "$tmp/vol-now.png" null: 2>&1 || true; }
vol_differs() { [ "$(vol_moved)" -gt 50 ]; }
poll 5 vol_differs || fail "the wheel did not turn the volume knob"
poll 10 settled || true
shot 4-changed
echo "volume knob turned: $(vol_moved) pixels changed"
xdotool key ctrl+z
# the knob drawn from the restored value can differ from before in an edge pixel or two
vol_back() { [ "$(vol_moved)" -lt 10 ]; }
poll 5 vol_back || fail "Ctrl+Z did not put the volume back ($(vol_moved) pixels differ)"
echo "after Ctrl+Z: $(vol_moved) pixels differ"
shot 5-undone

covered() {   # X Y W H MIN: at least MIN pixels of that region differ from $tmp/a.png
    grab
    crop "$tmp/a.png" "$1" "$2" "$3" "$4" "$tmp/r0.png"
    crop "$screen" "$1" "$2" "$3" "$4" "$tmp/r1.png"
    [ "$(compare -fuzz 5% -metric AE "$tmp/r0.png" "$tmp/r1.png" null: 2>&1 || true)" -gt "$5" ]
}

# 6: SAVE, a name typed into its dialog, Return: the preset file holds the name and the three zones
grab
cp "$screen" "$tmp/a.png"
click 803 28
poll 5 covered 660 240 440 180 5000 || fail "SAVE did not open its dialog"
poll 5 settled || true
shot 6a-dialog
xdotool key ctrl+a
xdotool type --delay 30 "E2E Keys"
xdotool key Return
saved="$tmp/presets/E2E Keys.mvxpreset"
poll 10 logged "Preset saved: $saved" || fail "SAVE did not write $saved"
poll 10 settled || true
shot 6-saved
grep -q 'name="E2E Keys"' "$saved" || fail "the saved preset does not carry its name"
zones=$(grep -o '<Zone[ >]' "$saved" | wc -l)
[ "$zones" = "3" ] || fail "the saved preset has $zones zones, not 3"

# 7: Init from the preset menu empties the instrument; the saved preset from "My presets" brings
# its three zones back
menu() {   # opens the preset menu and waits until it is shown
    grab
    cp "$screen" "$tmp/a.png"
    click 640 28
    poll 5 covered 560 60 160 350 5000 || fail "the preset menu did not open"
    poll 5 settled || true
}
menu
shot 7a-menu
click 583 380   # "Init"
gone() { grab; [ "$(blue $wave)" -lt 5 ]; }
poll 10 gone || fail "Init from the preset menu left the instrument loaded"
poll 10 settled || true
shot 7b-init
menu
cp "$screen" "$tmp/a.png"
xdotool mousemove --sync $((ox + 601)) $((oy + 299))   # "My presets"
poll 5 covered 730 283 112 30 50 || fail "the My presets submenu did not open"
poll 5 settled || true
shot 7c-my-presets
# the menu follows the mouse on a timer: the click waits until the item shows it is under the
# mouse, or a loaded machine clicks before the menu knows, and is sent again if it was lost
cp "$screen" "$tmp/a.png"
xdotool mousemove --sync $((ox + 680)) $((oy + 299)) mousemove --sync $((ox + 775)) $((oy + 299))   # "E2E Keys"
poll 5 covered 736 288 100 22 50 || true
xdotool click 1
poll 10 logged "Preset loaded: E2E Keys" || { xdotool click 1; poll 10 logged "Preset loaded: E2E Keys"; } \
    || fail "the saved preset did not load from My presets"
back() { grab; [ "$(blue $wave)" -gt 20 ]; }
poll 10 back || fail "the reloaded preset shows no waveform"
# the mouse out of the way, and the editor under the closed menu drawn again as it was before
xdotool mousemove --sync $((ox + 140)) $((oy + 450))
cp "$out/standalone-e2e-5-undone.png" "$tmp/a.png"
redrawn() { ! covered 560 60 160 350 20; }
poll 10 redrawn || fail "the editor under the closed preset menu was not drawn again"
shot 7-reloaded
echo "all steps passed"
