#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent and quiet when everything is present.
set -euo pipefail

packages=(
  # build
  cmake ninja-build pkg-config ccache lld g++
  juce-modules-source libxcursor-dev libfreetype-dev libfontconfig1-dev libasound2-dev
  libx11-dev libxrandr-dev libxinerama-dev libxext-dev libxcomposite-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # sanitizers and fuzzing
  clang-14 libclang-rt-14-dev
  # tests and tools: reference renderers, analysers, a display for the editor
  lilv-utils xvfb xauth imagemagick xdotool sox ffmpeg fluidsynth openbox
  timgm6mb-soundfont aubio-tools bpm-tools espeak-ng hydrogen-drumkits locales
  # the editor's embedded typeface; FluidSynth's library for the side-by-side engine benchmark
  fonts-manrope libfluidsynth-dev
)

# A comma-decimal locale, so tests can prove numbers never pass through the locale.
need_locale() { ! locale -a 2>/dev/null | grep -qi '^de_DE.utf-\?8$'; }

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  if need_locale && [ "$(id -u)" -eq 0 ]; then localedef -i de_DE -f UTF-8 de_DE.UTF-8; fi
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
if need_locale; then localedef -i de_DE -f UTF-8 de_DE.UTF-8; fi
