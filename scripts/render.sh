#!/usr/bin/env bash
# The main job: installs what building and rendering need (scripts/setup.sh main), builds the VST3
# and two tools (Release, folder "build": MorvessaPro_VST3, mvx-host, mvx-preset-state), and renders
# a short phrase of a factory preset through the built plug-in to out/render.wav.
#   scripts/render.sh ["Preset Name" | FILE | FOLDER]      (default "Velvet Tines")
# A file or folder (SFZ, SF2 with an optional "#N", audio files, a preset file) is loaded as a drop;
# in "font.sf2#N", N is the preset's position in the file (mvx-preset-state --list font.sf2).
# Fails, leaving no out/render.wav, when the file is missing or the load or the render fails;
# fails when the render is silent (the silent WAV is kept for a look).
set -euo pipefail

preset=${1:-Velvet Tines}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fail() { echo "render.sh: $*" >&2; exit 1; }

# A previous render never stands in for this one.
rm -f "$root/out/render.wav" "$root/out/preset.state"

# An argument that names a file or folder, or looks like a path (a "/" or a file extension), is a
# file; relative paths are taken from where the script was started.
arg=$preset
if [ -e "$arg" ] || { [[ $arg == *#* ]] && [ -e "${arg%#*}" ]; }; then
  kind=file
  [[ $arg == /* ]] || arg=$PWD/$arg
elif [[ $arg == */* || $arg =~ \.[A-Za-z0-9]+(#[0-9:]*)?$ ]]; then
  fail "there is no file or folder \"${arg%#*}\"."
else
  kind=preset
fi
cd "$root"

scripts/setup.sh main
echo "render.sh: configuring build/ and building the VST3, mvx-host and mvx-preset-state"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DMVX_PLUGIN=ON > /dev/null
ninja -C build -j"${MVX_JOBS:-$(nproc)}" MorvessaPro_VST3 mvx-host mvx-preset-state

plugin="build/MorvessaPro_artefacts/Release/VST3/Morvessa Pro.vst3"
host=build/tools/mvx-host

# Four chords of one second each (C, A minor, F, G) with a top line, at 120 bpm.
# Fields: start seconds : MIDI note : velocity : duration seconds.
phrase="0:48:90:0.9,0:60:80:0.9,0:64:80:0.9,0:67:80:0.9,0:72:96:0.45,0.5:76:90:0.45"
phrase+=",1:45:90:0.9,1:57:80:0.9,1:60:80:0.9,1:64:80:0.9,1:72:96:0.9"
phrase+=",2:41:90:0.9,2:57:80:0.9,2:60:80:0.9,2:65:80:0.9,2:69:96:0.45,2.5:72:90:0.45"
phrase+=",3:43:90:0.8,3:55:80:0.8,3:59:80:0.8,3:62:80:0.8,3:67:96:0.8"

# The saved state is built with the project's own code and handed to the hosted plug-in; it names
# loaded samples by path, so the plug-in reads them again when it restores it.
mkdir -p out
if [ $kind = file ]; then
  load=$(build/tools/mvx-preset-state --load "$arg" --out out/preset.state) || true
  grep -v '^state' <<< "$load" || true
  [ -f out/preset.state ] || fail "the load of \"$arg\" failed."
  echo "loaded	$arg"
else
  build/tools/mvx-preset-state "$preset" out/preset.state > /dev/null || exit 1
  echo "preset	$preset"
fi

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
"$host" render "$plugin" --out out/render.wav --rate 48000 --block 512 --seconds 4 \
  --tempo 120 --playing --notes "$phrase" --state-in out/preset.state 2> "$errors" || status=$?
cat "$errors" >&2
if [ $status -ne 0 ]; then
  rm -f out/render.wav
  fail "the render failed."
fi
if grep -q 'warning: the render is silent' "$errors"; then
  fail "the render is silent: out/render.wav holds only silence."
fi
