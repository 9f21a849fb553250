#!/usr/bin/env bash
# The WAV files the stand-in host writes:
#   wav.sh <mvx-host> <Morvessa Pro.vst3> <mvx-preset-state>
# 32-bit float stereo with the chunks the WAV format asks for IEEE float data: an 18-byte format
# chunk (format 3, no extension) and a fact chunk with the frame count, before the data. sox reads
# them without a warning (where it is installed), and a drop of one loads and plays.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 <mvx-host> <plugin.vst3> <mvx-preset-state>" >&2
  exit 2
fi
host=$1 vst3=$2 presetState=$3

fail() { echo "wav: FAIL: $*" >&2; exit 1; }
note() { echo "wav: $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MVX_LOG_FILE=off MVX_SETTINGS_DIR="$work/settings" MVX_PRESET_DIR="$work/presets"

u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
tag() { dd if="$1" bs=1 skip="$2" count=4 status=none; }

# check FILE RATE FRAMES: the header, chunk by chunk, of a file of FRAMES stereo frames at RATE
check() {
  local f=$1 rate=$2 frames=$3 size
  size=$(stat -c %s "$f")
  [ "$(tag "$f" 0)" = RIFF ] && [ "$(tag "$f" 8)" = WAVE ] || fail "$f is no RIFF WAVE file"
  [ "$(u32 "$f" 4)" -eq $((size - 8)) ] || fail "$f: the RIFF size is $(u32 "$f" 4), the file $size bytes"
  local chunks="" at=12
  while [ $at -lt "$size" ]; do
    chunks+="$(tag "$f" $at) "
    case $(tag "$f" $at) in
      "fmt ") fmt=$at ;;
      fact) fact=$at ;;
      data) data=$at ;;
    esac
    at=$((at + 8 + $(u32 "$f" $((at + 4)))))
  done
  [ "$chunks" = "fmt  fact data " ] || fail "$f: the chunks are \"$chunks\", not fmt, fact, data"
  local got="$(u32 "$f" $((fmt + 4))) $(u16 "$f" $((fmt + 8))) $(u16 "$f" $((fmt + 10))) $(u32 "$f" $((fmt + 12)))"
  got+=" $(u32 "$f" $((fmt + 16))) $(u16 "$f" $((fmt + 20))) $(u16 "$f" $((fmt + 22))) $(u16 "$f" $((fmt + 24)))"
  # size, format (IEEE float), channels, rate, bytes a second, bytes a frame, bits, extension size
  [ "$got" = "18 3 2 $rate $((rate * 8)) 8 32 0" ] || fail "$f: the format chunk reads \"$got\""
  [ "$(u32 "$f" $((fact + 4)))" -eq 4 ] && [ "$(u32 "$f" $((fact + 8)))" -eq "$frames" ] \
    || fail "$f: the fact chunk says $(u32 "$f" $((fact + 8))) frames, not $frames"
  [ "$(u32 "$f" $((data + 4)))" -eq $((frames * 8)) ] && [ $((data + 8 + frames * 8)) -eq "$size" ] \
    || fail "$f: the data chunk holds $(u32 "$f" $((data + 4))) bytes, not $((frames * 8)) to the end of the file"
  if command -v sox > /dev/null; then
    local samples
    samples=$(soxi -s "$f" 2> "$work/sox.txt") && sox "$f" -n 2>> "$work/sox.txt" || fail "sox cannot read $f"
    [ ! -s "$work/sox.txt" ] || fail "sox warns about $f: $(cat "$work/sox.txt")"
    [ "$samples" -eq "$frames" ] || fail "sox reads $samples frames of $f, not $frames"
  fi
}

"$presetState" "Velvet Tines" "$work/velvet.state" > /dev/null || fail "mvx-preset-state could not write Velvet Tines"
"$host" render "$vst3" --state-in "$work/velvet.state" --out "$work/velvet.wav" --rate 44100 --seconds 0.5 \
  --notes "0:60:100:0.3" > "$work/render.txt" || fail "the render failed"
check "$work/velvet.wav" 44100 22050
command -v sox > /dev/null || note "sox is not installed: its reading is left out"

# the project's own reader takes the file as a drop, and the sample it made plays
(cd "$work" && "$presetState" --load velvet.wav --out drop.state > load.txt) || fail "a drop of the render failed: $(cat "$work/load.txt")"
peak=$("$host" render "$vst3" --state-in "$work/drop.state" --out "$work/again.wav" --seconds 0.5 --notes "0:48:100:0.3" \
       | awk -F'\t' '$1 == "peak" { print $3 }')
awk -v p="$peak" 'BEGIN { exit !(p > 0.01 && p < 4) }' || fail "the dropped render plays at peak $peak"

# a render of no length is still a whole file
"$host" render "$vst3" --out "$work/empty.wav" --seconds 0 > /dev/null 2>&1 || fail "a render of 0 s failed"
check "$work/empty.wav" 48000 0
note "passed"
