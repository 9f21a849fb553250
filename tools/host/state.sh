#!/usr/bin/env bash
# Host state through the built VST3 and LV2 in the stand-in host:
#   state.sh <mvx-host> <Morvessa Pro.vst3> <Morvessa Pro.lv2> [<mvx-preset-state>]
# For a new instance's state, for a changed one (parameters, built-in samples, A/B, editor scale,
# open browser) and, given mvx-preset-state, for a factory preset's state: save, restore into a new
# instance, save again gives the same bytes, and renders of the two restored instances are identical
# to the sample.
set -euo pipefail

if [ $# -ne 3 ] && [ $# -ne 4 ]; then
  echo "usage: $0 <mvx-host> <plugin.vst3> <plugin.lv2> [<mvx-preset-state>]" >&2
  exit 2
fi
host=$1 vst3=$2 lv2=$3 presetState=${4:-}

fail() { echo "state: FAIL: $*" >&2; exit 1; }
note() { echo "state: $*"; }

[ -f "$host" ] || fail "missing $host (build mvx-host first)"
for d in "$vst3" "$lv2"; do [ -d "$d" ] || fail "missing $d (build MorvessaPro_VST3 and MorvessaPro_LV2 first)"; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MVX_LOG_FILE=off MVX_SETTINGS_DIR="$work/settings" MVX_PRESET_DIR="$work/presets"

# The plug-in's own state blob: "VC2!", the text's length (little-endian), the XML, a zero byte.
write_blob() { # file xml
  local file=$1 xml=$2 n b
  n=$(printf '%s' "$xml" | wc -c)
  printf -v b '\\x%02x\\x%02x\\x%02x\\x%02x' $((n & 255)) $(((n >> 8) & 255)) $(((n >> 16) & 255)) $(((n >> 24) & 255))
  { printf 'VC2!'; printf "$b"; printf '%s' "$xml"; printf '\0'; } > "$file"
}

changed='<?xml version="1.0" encoding="UTF-8"?> <MorvessaProState formatVersion="1" pluginVersion="0.2.0" presetName="Changed" presetCategory="Test" presetDirty="1" uiScale="1.25" abSlot="1" browserOpen="1" hotSwap="0">'
changed+='<Params><P id="volume" v="-6.5"/><P id="filtType" v="2"/><P id="filtCutoff" v="2400"/><P id="revOn" v="1"/></Params>'
changed+='<Model name="Kit" mode="0" sliceBaseKey="36"><Sample id="1" name="kick" path="factory:kick-e"/><Sample id="2" name="saw" path="factory:wave-saw"/>'
changed+='<Zone id="1" sample="1" loKey="36" hiKey="36" rootKey="36" end="2000000"/><Zone id="2" sample="2" loKey="48" hiKey="84" rootKey="60" end="2000000"/></Model>'
changed+='<AB><Params><P id="volume" v="-2"/></Params><Model name="B"><Sample id="1" name="snare" path="factory:snare-e"/>'
changed+='<Zone id="1" sample="1" loKey="38" hiKey="38" rootKey="38" end="2000000"/></Model></AB></MorvessaProState>'
write_blob "$work/changed.blob" "$changed"
if [ -n "$presetState" ]; then
  "$presetState" "Velvet Tines" "$work/preset.blob" > /dev/null || fail "mvx-preset-state could not write Velvet Tines"
fi

# The XML inside a saved hosted state (JUCE's base64 in a VST3 wrapper or an LV2 preset), or nothing
# when python3 is not there to decode it.
inner_xml() { # file
  command -v python3 > /dev/null || return 0
  python3 - "$1" <<'PY'
import re, struct, sys
raw = open(sys.argv[1], 'rb').read()
text = raw.decode('utf-8', 'replace')
m = re.search(r'<IComponent>([0-9]+\.[^<]*)</IComponent>', text) or re.search(r':StateString>\s*"([0-9]+\.[^"]*)"', text)
if not m:
    sys.exit(0)
size, _, data = m.group(1).partition('.')
table = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+'
v = 0
for i, c in enumerate(data):
    v |= table.index(c) << (6 * i)
blob = v.to_bytes(int(size) + 8, 'little')[:int(size)]
if blob[:4] == b'VC2!':
    n = struct.unpack('<I', blob[4:8])[0]
    print(blob[8:8 + n].decode('utf-8', 'replace'))
PY
}

render() { # plugin state out
  "$host" render "$1" --state-in "$2" --out "$3" --seconds 1.5 --tempo 120 \
      --notes "0:36:110:0.4,0.25:60:100:0.6,0.5:67:80:0.5" | awk -F'\t' '$1 == "peak" { print $3 }'
}

check_format() { # format plugin
  local fmt=$1 plugin=$2 w="$work/$1" peak1 peak2 inner
  mkdir -p "$w"

  # a new instance
  "$host" state "$plugin" --out "$w/new.1" > /dev/null || fail "$fmt: could not save a new instance"
  "$host" state "$plugin" --in "$w/new.1" --out "$w/new.2" > /dev/null
  cmp -s "$w/new.1" "$w/new.2" || fail "$fmt: a new instance's state saves differently after a restore"
  render "$plugin" "$w/new.1" "$w/new.1.wav" > /dev/null
  render "$plugin" "$w/new.2" "$w/new.2.wav" > /dev/null
  cmp -s "$w/new.1.wav" "$w/new.2.wav" || fail "$fmt: the restored new instances render differently"
  inner=$(inner_xml "$w/new.1")
  if [ -n "$inner" ]; then
    grep -q 'presetName="Init" presetCategory="Init" presetFactory="-1" presetFile="" presetDirty="0" uiScale="1" abSlot="0"' <<< "$inner" \
      || fail "$fmt: a new instance's state is not a clean Init: ${inner:0:300}"
    grep -q '<AB>' <<< "$inner" && fail "$fmt: a new instance's state has an A/B slot"
    grep -q '<Model name="Init" mode="0" sliceBaseKey="36"/>' <<< "$inner" || fail "$fmt: a new instance's model is not the empty Init"
  fi

  # a changed state, given as the plug-in's own blob
  "$host" state "$plugin" --in "$work/changed.blob" --out "$w/changed.1" > /dev/null
  "$host" state "$plugin" --in "$w/changed.1" --out "$w/changed.2" > /dev/null
  cmp -s "$w/changed.1" "$w/changed.2" || fail "$fmt: the changed state saves differently after a restore"
  cmp -s "$w/changed.1" "$w/new.1" && fail "$fmt: the changed state did not take"
  peak1=$(render "$plugin" "$w/changed.1" "$w/changed.1.wav")
  peak2=$(render "$plugin" "$w/changed.2" "$w/changed.2.wav")
  cmp -s "$w/changed.1.wav" "$w/changed.2.wav" || fail "$fmt: the restored changed states render differently ($peak1, $peak2)"
  cmp -s "$w/changed.1.wav" "$w/new.1.wav" && fail "$fmt: the changed state renders like a new instance"
  awk -v p="$peak1" 'BEGIN { exit !(p > 0.01) }' || fail "$fmt: the changed state renders silence (peak $peak1)"
  inner=$(inner_xml "$w/changed.2")
  if [ -n "$inner" ]; then
    for want in 'presetName="Changed"' 'presetDirty="1"' 'uiScale="1.25"' 'abSlot="1"' 'browserOpen="1"' \
                '<P id="volume" v="-6.5"/>' 'path="factory:kick-e"' 'path="factory:wave-saw"' '<AB><Params><P id="volume" v="-2"/>' \
                'path="factory:snare-e"'; do
      grep -qF "$want" <<< "$inner" || fail "$fmt: the restored state lost $want"
    done
    note "$fmt: the changed state keeps its parameters, samples, A/B slot, scale and browser"
  else
    note "$fmt: python3 missing, the saved states' contents were not looked at"
  fi
  note "$fmt: save, new instance, restore, render: identical (changed state peak $peak1)"

  # a factory preset's state as mvx-preset-state writes it
  if [ -n "$presetState" ]; then
    "$host" state "$plugin" --in "$work/preset.blob" --out "$w/preset.1" > /dev/null
    "$host" state "$plugin" --in "$w/preset.1" --out "$w/preset.2" > /dev/null
    cmp -s "$w/preset.1" "$w/preset.2" || fail "$fmt: the preset's state saves differently after a restore"
    peak1=$(render "$plugin" "$w/preset.1" "$w/preset.1.wav")
    render "$plugin" "$w/preset.2" "$w/preset.2.wav" > /dev/null
    cmp -s "$w/preset.1.wav" "$w/preset.2.wav" || fail "$fmt: the restored preset states render differently"
    awk -v p="$peak1" 'BEGIN { exit !(p > 0.01) }' || fail "$fmt: Velvet Tines renders silence (peak $peak1)"
    inner=$(inner_xml "$w/preset.2")
    if [ -n "$inner" ]; then
      for want in 'presetName="Velvet Tines"' 'presetCategory="Keys"' 'presetFactory="0"' 'presetDirty="0"' 'path="factory:'; do
        grep -qF "$want" <<< "$inner" || fail "$fmt: the preset's restored state lacks $want"
      done
    fi
    note "$fmt: Velvet Tines: restore, render: identical (peak $peak1)"
  fi
}

check_format VST3 "$vst3"
check_format LV2 "$lv2"
note "passed"
