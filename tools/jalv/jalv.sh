#!/usr/bin/env bash
# The LV2 in jalv, a host nobody here wrote, as a musician runs it: a JACK server on the dummy
# backend, jalv loading the bundle with a restored state, a MIDI sequence played into it and its
# output recorded.
#   jalv.sh <Morvessa Pro.lv2> <mvx-preset-state> <mvx-lv2-check>
# Checks: the fresh instance (its empty Init instrument) is silent; restored from the state of
# "Velvet Tines" (saved by lilv, loaded with jalv -l) it sounds at the notes played, at their pitch.
# Skips (exit 77) with a message where jalv, JACK or sox is missing or the dummy server cannot start.
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 <plugin.lv2> <mvx-preset-state> <mvx-lv2-check>" >&2
  exit 2
fi
lv2=$1 preset_state=$2 lv2check=$3
uri="https://quellin.com/plugins/morvessa-pro"

fail() { echo "jalv: FAIL: $*" >&2; exit 1; }
skip() { echo "jalv: SKIP: $*"; exit 77; }
note() { echo "jalv: $*"; }

for tool in jackd jalv jack_midiseq jack_rec jack_connect jack_lsp jack_wait sox; do
  command -v "$tool" > /dev/null || skip "$tool is missing (Debian packages jalv, jackd2, sox; scripts/setup.sh tests)"
done
[ -d "$lv2" ] || fail "missing $lv2 (build MorvessaPro_LV2 first)"

work=$(mktemp -d)
server="mvxtest$$"
pids=()
cleanup() {
  local i
  # the clients first, while their server still answers them; the server last
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2> /dev/null
    wait "${pids[$i]}" 2> /dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
# no client may start a server of its own (it would outlive the test)
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
export LV2_PATH=$(cd "$(dirname "$lv2")" && pwd)

# A server of its own name, so it never meets another; no real-time scheduling is needed for a dummy clock.
timeout -k 5 110 jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 < /dev/null > "$work/jackd.log" 2>&1 &
pids+=($!)
timeout 10 jack_wait -w > /dev/null 2>&1 || skip "JACK's dummy server does not start here: $(tail -3 "$work/jackd.log")"

"$preset_state" "Velvet Tines" "$work/velvet.state" > /dev/null || fail "mvx-preset-state could not write the state"
"$lv2check" --save-state "$lv2" "$work/velvet.state" "$work/velvet" || fail "lilv could not save the state"

# jalv under one client name; waits for its ports, plays a loop of C4 and records both outputs.
play() { # name state-folder-or-empty seconds out.wav
  local name=$1 state=$2 seconds=$3 out=$4 i
  local args=(-i -x -n "$name")
  [ -n "$state" ] && args+=(-l "$state") || args+=("$uri")
  timeout -k 5 60 jalv "${args[@]}" < /dev/null > "$work/$name.log" 2>&1 &
  pids+=($!)
  for i in $(seq 100); do
    jack_lsp 2> /dev/null | grep -qx "$name:audio_out_2" && break
    sleep 0.1
  done
  jack_lsp 2> /dev/null | grep -qx "$name:audio_out_2" || fail "jalv did not open its ports: $(tail -5 "$work/$name.log")"
  # 0.5 s loops of C4 held for a quarter second
  timeout -k 5 60 jack_midiseq "$name-seq" 24000 0 60 12000 < /dev/null > /dev/null 2>&1 &
  pids+=($!)
  for i in $(seq 50); do
    jack_lsp 2> /dev/null | grep -q "^$name-seq:" && break
    sleep 0.1
  done
  jack_connect "$name-seq:out" "$name:in" || fail "cannot connect the sequencer to jalv"
  timeout -k 5 30 jack_rec -f "$out" -d "$seconds" -b 32 "$name:audio_out_1" "$name:audio_out_2" > /dev/null 2>&1 \
    || fail "jack_rec could not record $name"
}

peak() { sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'; }
pitch() { sox "$1" -n trim 0.5 1.5 remix 1 stat -freq 2>&1 | awk 'NF == 2 && $1 + 0 > 200 && $1 + 0 < 330 { if ($2 + 0 > best) { best = $2 + 0; f = $1 } } END { print f }'; }

play fresh "" 2 "$work/fresh.wav"
[ -s "$work/fresh.wav" ] || fail "nothing recorded from the fresh instance"
awk -v p="$(peak "$work/fresh.wav")" 'BEGIN { exit !(p < 1e-6) }' || fail "the fresh instance (empty instrument) is not silent: peak $(peak "$work/fresh.wav")"
note "fresh instance: silent at the notes (its instrument is empty)"

play restored "$work/velvet" 3 "$work/restored.wav"
level=$(peak "$work/restored.wav")
awk -v p="$level" 'BEGIN { exit !(p > 0.01 && p < 2) }' || fail "the restored Velvet Tines does not sound: peak $level"
f=$(pitch "$work/restored.wav")
awk -v f="$f" 'BEGIN { exit !(f > 250 && f < 275) }' || fail "the restored instance does not play C4 (261.6 Hz): strongest bin at ${f:-none} Hz"
note "restored from lilv's saved state: Velvet Tines sounds at C4 (peak $level, strongest bin $f Hz)"
note "OK"
