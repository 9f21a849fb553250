#!/usr/bin/env bash
# Loaded instruments through the built VST3 and LV2 in the stand-in host:
#   load.sh <mvx-host> <Morvessa Pro.vst3> <Morvessa Pro.lv2> <mvx-preset-state>
# An SF2 preset and an SFZ file are loaded as a drop would load them (mvx-preset-state --load), and the
# saved state is rendered by both formats: the sound is finite, not silent and the same from both.
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 <mvx-host> <plugin.vst3> <plugin.lv2> <mvx-preset-state>" >&2
  exit 2
fi
host=$(realpath "$1") vst3=$2 lv2=$3 presetState=$(realpath "$4")

fail() { echo "load: FAIL: $*" >&2; exit 1; }
note() { echo "load: $*"; }

for f in "$host" "$presetState"; do [ -f "$f" ] || fail "missing $f"; done
for d in "$vst3" "$lv2"; do [ -d "$d" ] || fail "missing $d (build MorvessaPro_VST3 and MorvessaPro_LV2 first)"; done
command -v sox > /dev/null || fail "sox is needed to make the SFZ's samples (scripts/setup.sh installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MVX_LOG_FILE=off MVX_SETTINGS_DIR="$work/settings" MVX_PRESET_DIR="$work/presets"

# An SFZ of two looped tones on two key ranges.
mkdir -p "$work/kit/samples"
sox -n -r 48000 -b 24 "$work/kit/samples/low.wav" synth 1.5 sawtooth 130.81 gain -6 2> /dev/null
sox -n -r 44100 -b 16 "$work/kit/samples/high.wav" synth 1.5 square 523.25 gain -9 2> /dev/null
cat > "$work/kit/kit.sfz" <<'SFZ'
<group> ampeg_release=0.2
<region> sample=samples/low.wav lokey=0 hikey=59 pitch_keycenter=48
<region> sample=samples/high.wav lokey=60 hikey=127 pitch_keycenter=72
SFZ

sources=("$work/kit/kit.sfz")
sf2=/usr/share/sounds/sf2/TimGM6mb.sf2
if [ -f "$sf2" ]; then sources+=("$sf2#0"); else note "TimGM6mb is not installed: the SF2 case is left out"; fi

peak_of() { awk -F'\t' '$1 == "peak" { print $3 }'; }

i=0
for src in "${sources[@]}"; do
  i=$((i + 1))
  (cd "$work" && "$presetState" --load "$src" --out "state.$i" > "load.$i.txt") || fail "could not load $src: $(cat "$work/load.$i.txt")"
  msg=$(awk -F'\t' '$1 == "message" { print $2 }' "$work/load.$i.txt")
  for fmt in VST3 LV2; do
    plugin=$vst3; [ "$fmt" = LV2 ] && plugin=$lv2
    peak=$("$host" render "$plugin" --state-in "$work/state.$i" --out "$work/$fmt.$i.wav" --seconds 2 --tempo 120 \
           --notes "0:48:100:0.8,0.5:72:90:0.8,1:60:110:0.5" | peak_of)
    [ -n "$peak" ] || fail "$fmt: no render of $src"
    awk -v p="$peak" 'BEGIN { exit !(p == p && p > 0.01 && p < 4) }' || fail "$fmt: $src renders peak $peak"
    eval "peak_$fmt=\$peak"
  done
  cmp -s "$work/VST3.$i.wav" "$work/LV2.$i.wav" || fail "$src renders differently from VST3 and LV2"
  if command -v python3 > /dev/null; then
    python3 - "$work/VST3.$i.wav" <<'PY' || fail "$src: the render holds values that are not finite"
import math, struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 12
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if tag == b'data':
        body = data[pos + 8:pos + 8 + size]
        values = struct.unpack('<%df' % (len(body) // 4), body[:len(body) // 4 * 4])
        sys.exit(0 if all(math.isfinite(v) for v in values) else 1)
    pos += 8 + size + (size & 1)
sys.exit(1)
PY
  fi
  note "$(basename "$src"): VST3 and LV2 identical, peak $peak_VST3 ($msg)"
done
note "passed"
