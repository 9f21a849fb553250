#!/usr/bin/env bash
# The main job: installs what is missing, builds the VST3 and the stand-in host (Release,
# folder "build"), and renders a short phrase of a factory preset through the built plug-in
# to out/render.wav. Usage: scripts/render.sh ["Preset Name" | FILE | FOLDER] (default "Velvet Tines").
# A file or folder (SFZ, SF2 with an optional "#preset", audio files, a preset file) is loaded as a drop.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/setup.sh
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
preset=${1:-Velvet Tines}
mkdir -p out
if [ -e "$preset" ] || [ -e "${preset%#*}" ]; then
  build/tools/mvx-preset-state --load "$preset" --out out/preset.state | grep -v '^state' || exit 1
  echo "loaded	$preset"
else
  build/tools/mvx-preset-state "$preset" out/preset.state > /dev/null
  echo "preset	$preset"
fi
state_args=(--state-in out/preset.state)

mkdir -p out
"$host" render "$plugin" --out out/render.wav --rate 48000 --block 512 --seconds 4 \
  --tempo 120 --playing --notes "$phrase" "${state_args[@]}"
