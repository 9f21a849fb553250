#!/usr/bin/env bash
# Smoke test of the built plug-in through the stand-in host and lilv:
#   smoke.sh <mvx-host> <Morvessa Pro.vst3> <Morvessa Pro.lv2> <src/processor/model/Parameters.cpp>
# Checks the name, the 121 parameters of the table, the buses and MIDI flags, that a saved
# state restored into a new instance saves to the same bytes, and that a short render works.
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 <mvx-host> <plugin.vst3> <plugin.lv2> <Parameters.cpp>" >&2
  exit 2
fi
host=$1 vst3=$2 lv2=$3 table=$4
uri="https://quellin.com/plugins/morvessa-pro"

fail() { echo "smoke: FAIL: $*" >&2; exit 1; }
note() { echo "smoke: $*"; }

for f in "$host" "$table"; do [ -f "$f" ] || fail "missing $f (build mvx-host and the plug-in first)"; done
for d in "$vst3" "$lv2"; do [ -d "$d" ] || fail "missing $d (build MorvessaPro_VST3 and MorvessaPro_LV2 first)"; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The table's ids in row order.
mapfile -t ids < <(sed -n '/kParamInfo\[kNumParams\] = {/,/^};/s/^ *{ "\([A-Za-z0-9]*\)", ".*/\1/p' "$table")
[ ${#ids[@]} -eq 121 ] || fail "expected 121 rows in the parameter table, found ${#ids[@]}"

# JUCE's VST3 wrapper hashes each string id into its VST3 id (String::hashCode, sign bit cleared).
vst3_id() {
  local s=$1 h=0 i c
  for ((i = 0; i < ${#s}; i++)); do
    printf -v c '%d' "'${s:i:1}"
    h=$(( (h * 31 + c) & 0xFFFFFFFF ))
  done
  echo $(( h & 0x7FFFFFFF ))
}

field() { awk -F'\t' -v k="$1" '$1 == k { print $2; exit }' "$2"; }

check_common() { # format info-file
  local fmt=$1 info=$2
  [ "$(field name "$info")" = "Morvessa Pro" ] || fail "$fmt: name is '$(field name "$info")'"
  [ "$(field input-buses "$info")" = "0" ] || fail "$fmt: has audio input buses"
  [ "$(field output-buses "$info")" = "1" ] || fail "$fmt: expected one output bus"
  grep -qP '^output-bus\t0\t[^\t]*\tStereo\t2 channels\tenabled$' "$info" || fail "$fmt: the output bus is not stereo: $(grep '^output-bus' "$info")"
  [ "$(field midi-in "$info")" = "yes" ] || fail "$fmt: no MIDI input"
  [ "$(field midi-out "$info")" = "no" ] || fail "$fmt: has MIDI output"
}

# save -> restore into a new instance -> save gives the same bytes, and the restore took.
check_state() { # format plugin
  local fmt=$1 plugin=$2
  "$host" state "$plugin" --set volume=-12 --set filtType=7 --set voices=10 --out "$work/$fmt.1" > /dev/null
  "$host" state "$plugin" --in "$work/$fmt.1" --out "$work/$fmt.2" > /dev/null
  cmp -s "$work/$fmt.1" "$work/$fmt.2" || fail "$fmt: the state restored into a new instance saves differently"
  "$host" info "$plugin" --state-in "$work/$fmt.1" > "$work/$fmt.restored"
  local id key row
  for id in volume filtType voices; do
    if [ "$fmt" = VST3 ]; then key=$(vst3_id "$id"); else key="des:$uri:$id"; fi
    row=$(awk -F'\t' -v k="$key" '$1 == "param" && $3 == k' "$work/$fmt.restored")
    [ -n "$row" ] || fail "$fmt: no parameter $id after restore"
    [ "$(cut -f7 <<< "$row")" != "$(cut -f6 <<< "$row")" ] || fail "$fmt: $id is back at its default after restore"
  done
  note "$fmt: state round trip gives identical bytes ($(wc -c < "$work/$fmt.1") bytes)"
}

check_render() { # format plugin
  local fmt=$1 plugin=$2 out
  out=$("$host" render "$plugin" --out "$work/$fmt.wav" --seconds 0.5 --tempo 120 --playing \
        --notes "0:60:100:0.2,0.1:64:90:0.3")
  grep -qP '^length\t0\.500 s\t24000 frames\t48000 Hz\t2 channels' <<< "$out" || fail "$fmt: render: $out"
  grep -qP '^peak\t' <<< "$out" || fail "$fmt: render printed no peak"
  [ "$(head -c 4 "$work/$fmt.wav")" = RIFF ] || fail "$fmt: the render is not a WAV file"
  [ "$(stat -c %s "$work/$fmt.wav")" -ge $(( 24000 * 8 )) ] || fail "$fmt: the WAV file is too short"
  note "$fmt: render $(grep -P '^peak' <<< "$out" | cut -f2)"
}

# ---- VST3: the table's ids in order, then only the wrapper's bypass and MIDI CC parameters.
"$host" info "$vst3" > "$work/vst3.info" || fail "VST3: mvx-host could not load $vst3"
check_common VST3 "$work/vst3.info"
mapfile -t got < <(awk -F'\t' '$1 == "param" { print $3 }' "$work/vst3.info")
[ ${#got[@]} -ge 121 ] || fail "VST3: only ${#got[@]} parameters"
for i in "${!ids[@]}"; do
  [ "${got[$i]}" = "$(vst3_id "${ids[$i]}")" ] || fail "VST3: parameter $i is not ${ids[$i]} (host id ${got[$i]})"
done
extra=$(awk -F'\t' '$1 == "param" && $2 >= 121 && $4 != "Bypass" && $4 !~ /^MIDI CC / { print $4 }' "$work/vst3.info")
[ -z "$extra" ] || fail "VST3: unexpected parameters after the table: $(head -3 <<< "$extra")"
note "VST3: 121 table parameters in order, then $(( ${#got[@]} - 121 )) wrapper parameters"
check_state VST3 "$vst3"
check_render VST3 "$vst3"

# ---- LV2: the same 121 ids (JUCE's LV2 hosting lists them sorted by URI), plus the bypass port.
"$host" info "$lv2" > "$work/lv2.info" || fail "LV2: mvx-host could not load $lv2"
check_common LV2 "$work/lv2.info"
[ "$(field uri "$work/lv2.info")" = "$uri" ] || fail "LV2: the bundle's URI is '$(field uri "$work/lv2.info")'"
sorted_ids=$(printf '%s\n' "${ids[@]}" | LC_ALL=C sort)
got_lv2=$(awk -F'\t' -v p="des:$uri:" '$1 == "param" && index($3, p) == 1 { print substr($3, length(p) + 1) }' "$work/lv2.info" | LC_ALL=C sort)
[ "$got_lv2" = "$sorted_ids" ] || fail "LV2: the parameters differ from the table: $(diff <(echo "$sorted_ids") <(echo "$got_lv2") | head -5)"
extra=$(awk -F'\t' -v p="des:$uri:" '$1 == "param" && index($3, p) != 1 && $3 != "sym:enabled" { print $3 }' "$work/lv2.info")
[ -z "$extra" ] || fail "LV2: unexpected parameters: $(head -3 <<< "$extra")"
note "LV2: the 121 table parameters and the bypass port"
check_state LV2 "$lv2"
check_render LV2 "$lv2"

# ---- lilv sees the bundle on its own: the plug-in and its 121 writable parameters.
command -v lv2info > /dev/null || fail "lv2info is missing (Debian package lilv-utils)"
lv2dir=$(cd "$(dirname "$lv2")" && pwd)
LV2_PATH="$lv2dir" lv2info "$uri" > "$work/lv2info.txt" 2> "$work/lv2info.err" \
  || fail "lv2info does not find $uri: $(cat "$work/lv2info.err")"
grep -qP '^\tName:\s+Morvessa Pro$' "$work/lv2info.txt" || fail "lv2info shows another name"
LV2_PATH="$lv2dir" lv2info -p "$work/lv2info.ttl" "$uri" > /dev/null 2>&1 || fail "lv2info -p failed"
# The parameters are LV2 patch parameters (JUCE's LV2 wrapper exchanges them as atom messages),
# so lilv lists them as the plug-in's patch:writable properties rather than as control ports.
writable=$(awk '/patch#writable>/ { on = 1 } on { print } on && /[;.]$/ { exit }' "$work/lv2info.ttl" \
  | grep -o "<$uri:[A-Za-z0-9]*>" | sed "s|<$uri:||; s|>||" | LC_ALL=C sort)
[ "$(wc -l <<< "$writable")" -eq 121 ] || fail "lv2info: $(wc -l <<< "$writable") writable parameters, expected 121"
[ "$writable" = "$sorted_ids" ] || fail "lv2info: the writable parameters differ from the table"
ports=$(grep -c 'lv2core#ControlPort' "$work/lv2info.txt" || true)
note "lv2info: found, 121 writable parameters ($ports control ports: latency, freeWheeling, enabled)"
note "OK"
