#!/usr/bin/env bash
# The command-line tools' messages and exit codes for a newcomer's mistakes and silent renders:
#   messages.sh <source dir> <build dir> <mvx-host> <mvx-preset-state> <mvx-snapshot> <plugin.vst3> <plugin.lv2>
# scripts/render.sh runs in a copy of the checkout whose build folder is the real one, with
# set-up, configure and build stubbed out (the fixture has built everything it renders with).
set -uo pipefail

if [ $# -ne 7 ]; then
  echo "usage: $0 <source dir> <build dir> <mvx-host> <mvx-preset-state> <mvx-snapshot> <plugin.vst3> <plugin.lv2>" >&2
  exit 2
fi
src=$1 build=$2 host=$3 state=$4 snapshot=$5 vst3=$6 lv2=$7
timgm=/usr/share/sounds/sf2/TimGM6mb.sf2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The checkout's copy: the real render.sh beside stubs of what it calls before rendering.
mkdir -p root/scripts bin
cp "$src/scripts/render.sh" root/scripts/
printf '#!/bin/sh\nexit 0\n' > root/scripts/setup.sh
for tool in cmake ninja; do printf '#!/bin/sh\nexit 0\n' > "bin/$tool"; done
chmod +x root/scripts/*.sh bin/*
ln -s "$build" root/build
render() { PATH="$work/bin:$PATH" bash root/scripts/render.sh "$@"; }
old_render() { mkdir -p root/out && echo old > root/out/render.wav; render "$@"; }

# An SFZ whose two samples are missing, a file that is no SoundFont, a file that is no state.
printf '<region> sample=missing1.wav\n<region> sample=missing2.wav lokey=70\n' > missing.sfz
printf 'not a soundfont' > broken.sf2
printf 'not a state' > notes.txt

failures=0
# expect NAME CODE STREAM PATTERN COMMAND...: the exit code, and an extended regular expression
# that a line of stdout or stderr matches.
expect() {
  local name=$1 code=$2 stream=$3 pattern=$4
  shift 4
  "$@" > out.txt 2> err.txt
  local got=$?
  local file=out.txt
  [ "$stream" = stderr ] && file=err.txt
  if [ "$got" -ne "$code" ] || ! grep -qE -- "$pattern" "$file"; then
    echo "FAIL  $name: exit $got (expected $code); $stream does not match /$pattern/ or the code differs" >&2
    sed 's/^/      out: /' out.txt | head -8 >&2
    sed 's/^/      err: /' err.txt | head -8 >&2
    failures=$((failures + 1))
  else
    echo "ok    $name"
  fi
}
# expect_no_file NAME FILE: a failed render leaves no WAV behind.
expect_no_file() {
  if [ -e "$2" ]; then
    echo "FAIL  $1: $2 is still there" >&2
    failures=$((failures + 1))
  else
    echo "ok    $1"
  fi
}

# expect_no_line NAME PATTERN: no line that the last expect's command printed matches.
expect_no_line() {
  if grep -qE -- "$2" out.txt err.txt; then
    echo "FAIL  $1: a line matches /$2/" >&2
    grep -hE -- "$2" out.txt err.txt | sed 's/^/      /' >&2
    failures=$((failures + 1))
  else
    echo "ok    $1"
  fi
}

tab=$'\t'
# ---- a path that does not exist gets a file-not-found message, never a preset-name one
expect "render.sh /path/missing.sfz" 1 stderr '^render.sh: there is no file or folder "/path/missing.sfz"\.$' \
  old_render /path/missing.sfz
expect_no_file "render.sh /path/missing.sfz leaves no previous render" root/out/render.wav
expect "render.sh missing.sf2#3" 1 stderr '^render.sh: there is no file or folder "missing.sf2"\.$' render missing.sf2#3
expect "render.sh folder/" 1 stderr 'there is no file or folder "nowhere/"' render nowhere/
expect "render.sh an unknown preset name" 1 stderr 'there is no factory preset named "No Such Preset"' \
  old_render "No Such Preset"
expect_no_file "render.sh an unknown preset leaves no previous render" root/out/render.wav

# ---- silent renders say so; render.sh fails on them and on failed loads
expect "render.sh SFZ without its samples" 1 stderr '^render.sh: the render is silent' old_render missing.sfz
expect "render.sh SFZ without its samples: the load warns" 1 stderr 'warning: 2 samples are missing' render missing.sfz
expect "render.sh broken SoundFont" 1 stderr '^render.sh: the load of ".*broken.sf2" failed\.$' old_render broken.sf2
expect_no_file "render.sh broken SoundFont leaves no previous render" root/out/render.wav
expect "mvx-host render without --state-in" 0 stderr 'warning: the render is silent .*Without --state-in' \
  "$host" render "$vst3" --out silent.wav --seconds 0.2 --notes "0:60:100:0.1"
expect "mvx-host render without notes" 0 stderr 'warning: the render is silent .*No notes were given' \
  "$host" render "$lv2" --out silent.wav --seconds 0.2
expect "mvx-host --state-in a file that is no state" 0 stderr 'warning: ".*notes.txt" is not a saved state' \
  "$host" render "$vst3" --out silent.wav --seconds 0.2 --notes "0:60:100:0.1" --state-in notes.txt
expect "mvx-preset-state --load SFZ without its samples" 0 stderr '^mvx-preset-state: warning: 2 samples are missing' \
  "$state" --load missing.sfz --out missing.state
expect "mvx-host render of that state" 0 stderr 'warning: the render is silent .*samples are missing' \
  "$host" render "$vst3" --out silent.wav --seconds 0.2 --notes "0:60:100:0.1" --state-in missing.state
expect "mvx-snapshot broken SoundFont" 1 stderr "^mvx-snapshot: Could not load 'broken.sf2'" "$snapshot" broken.sf2 shots

# ---- "font.sf2#N" is the preset's position in the file
expect "mvx-preset-state --help says what #N is" 0 stdout 'its position in the file' "$state" --help
expect "mvx-snapshot --help says what #N is" 0 stdout 'position in the file' "$snapshot" --help
expect "mvx-preset-state --list of a missing font" 1 stderr 'there is no file ".*nothere.sf2"' "$state" --list nothere.sf2
expect "mvx-preset-state --list of a broken font" 1 stderr 'is not a SoundFont 2 file' "$state" --list broken.sf2
# a failed load prints its error and no "loaded" line; a number past the presets names the ones there are
fonts=$src/tests/fuzz/seeds/sf2
expect "mvx-preset-state --load of a broken font" 1 stdout "^error${tab}Could not load 'broken.sf2'" \
  "$state" --load broken.sf2 --out broken.state
expect_no_line "mvx-preset-state --load of a broken font: no \"loaded\" line" '^loaded'
expect "mvx-preset-state --load font.sf2#5 of two presets" 1 stdout \
  "^error${tab}.*'pairs-and-kit.sf2' has no preset 5; it has presets 0 to 1 \(mvx-preset-state --list \".*/pairs-and-kit.sf2\" lists them\)\.$" \
  "$state" --load "$fonts/pairs-and-kit.sf2#5" --out range.state
expect_no_line "mvx-preset-state --load font.sf2#5: no \"loaded\" line, no state" '^(loaded|state)'
expect "mvx-preset-state --load font.sf2#1 of one preset" 1 stdout "'one-preset.sf2' has no preset 1; it has only preset 0 " \
  "$state" --load "$fonts/one-preset.sf2#1" --out range.state
expect "mvx-preset-state --load font.sf2 without #N loads the first preset" 0 stdout "^message${tab}Loaded 'Pads' from" \
  "$state" --load "$fonts/pairs-and-kit.sf2" --out first.state
expect "mvx-preset-state --load font.sf2#1 loads the second" 0 stdout "^loaded${tab}[0-9.]+ ms$" \
  "$state" --load "$fonts/pairs-and-kit.sf2#1" --out second.state
expect "render.sh font.sf2#5 of two presets" 1 stdout "has no preset 5; it has presets 0 to 1 " \
  old_render "$fonts/pairs-and-kit.sf2#5"
expect_no_file "render.sh font.sf2#5 leaves no previous render" root/out/render.wav
if [ -f "$timgm" ]; then
  expect "mvx-preset-state --list TimGM6mb: header" 0 stdout "^#number${tab}bank${tab}program${tab}name$" "$state" --list "$timgm"
  expect "mvx-preset-state --list TimGM6mb: #3 is a drum kit" 0 stdout "^3${tab}128${tab}32${tab}Jazz$" "$state" --list "$timgm"
  expect "mvx-snapshot font.sf2#3" 0 stdout '/shots/sample\.png$' "$snapshot" "$timgm#3" shots
else
  echo "skip  TimGM6mb cases: $timgm is missing (Debian package timgm6mb-soundfont)"
fi

# ---- --set takes the names info prints; info prints the id beside each name
expect "mvx-host info VST3: name and id" 0 stdout "^param${tab}0${tab}[0-9]+${tab}Volume${tab}volume${tab}" "$host" info "$vst3"
expect "mvx-host info LV2: name and id" 0 stdout "^param${tab}[0-9]+${tab}des:[^${tab}]*:volume${tab}Volume${tab}volume${tab}" \
  "$host" info "$lv2"
for fmt in vst3 lv2; do
  plugin=$vst3
  [ $fmt = lv2 ] && plugin=$lv2
  expect "mvx-host $fmt --set Volume=-12 (the name)" 0 stdout "^set${tab}Volume${tab}-12" \
    "$host" state "$plugin" --out s.state --set Volume=-12
  expect "mvx-host $fmt --set \"amp attack=5\" (a name, any case)" 0 stdout "^set${tab}amp attack${tab}5" \
    "$host" state "$plugin" --out s.state --set "amp attack=5"
  expect "mvx-host $fmt --set of an unknown name" 1 stderr 'the plug-in has no parameter "Loudness"' \
    "$host" state "$plugin" --out s.state --set Loudness=1
done
# a number is read in the unit of the texts info prints: percent for the VST3, plain for LV2
expect "mvx-host vst3 --set velAmp=70 is 70 %" 0 stdout "^set${tab}velAmp${tab}70 %${tab}0\.700000$" \
  "$host" state "$vst3" --out s.state --set velAmp=70
expect "mvx-host vst3 --set velAmp=1 is 1 %" 0 stdout "^set${tab}velAmp${tab}1\.0 %${tab}0\.010000$" \
  "$host" state "$vst3" --out s.state --set velAmp=1
expect "mvx-host lv2 --set velAmp=0.7 is 70 %" 0 stdout "^set${tab}velAmp${tab}0\.7${tab}0\.700000$" \
  "$host" state "$lv2" --out s.state --set velAmp=0.7
expect "mvx-host --help: what a number means" 0 stdout 'velAmp=70 is 70 %' "$host" --help

if [ $failures -ne 0 ]; then
  echo "messages: $failures cases failed" >&2
  exit 1
fi
echo "messages: OK"
