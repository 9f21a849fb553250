#!/usr/bin/env bash
# Installs the Debian packages a job needs. Usage: scripts/setup.sh [main|tests]
#   main   (default) building the plug-in and the tools and rendering with them
#   tests  all of main, and the tests', the sanitizers', the fuzzers' and the benchmarks' tools
# Idempotent and quiet when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

job=${1:-main}
main_packages=(
  cmake ninja-build pkg-config ccache g++
  # JUCE's own needs (its modules are unpacked below when Debian's JUCE packages are not installed)
  libxcursor-dev libfreetype-dev libfontconfig1-dev libasound2-dev
  libx11-dev libxrandr-dev libxinerama-dev libxext-dev libxcomposite-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  # compressed audio files
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  # the editor's embedded typeface
  fonts-manrope
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev lld
  # sanitizers and fuzzing
  clang-14 libclang-rt-14-dev
  # reference renderers, analysers, a display for the editor
  lilv-utils xvfb xauth imagemagick xdotool sox ffmpeg fluidsynth openbox
  timgm6mb-soundfont aubio-tools bpm-tools espeak-ng hydrogen-drumkits locales
  # Debian's lilv, for reading and hosting the LV2 bundle apart from JUCE, and jalv on JACK's dummy
  # backend as a host nobody here wrote (JACK 2's development files keep libfluidsynth-dev installable)
  liblilv-dev jalv jackd2 libjack-jackd2-dev
  # FluidSynth's library for the side-by-side engine benchmark
  libfluidsynth-dev
)
case $job in
  main) packages=("${main_packages[@]}") ;;
  tests) packages=("${main_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [main|tests]" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# A comma-decimal locale, so tests can prove numbers never pass through the locale.
need_locale() { [ "$job" = tests ] && ! locale -a 2>/dev/null | grep -qi '^de_DE.utf-\?8$'; }

# Debian's JUCE packages declare the web browser's and GTK's development packages (some 300
# packages) that this build never uses; when JUCE is not installed, its two packages are
# unpacked into .deps/juce instead, where CMakeLists.txt looks first.
juce_dir=$PWD/.deps/juce
need_juce() { ! installed juce-modules-source && [ "$(cat "$juce_dir/.complete" 2>/dev/null)" != "$juce_dir" ]; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && ! need_juce && ! need_locale; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ] && [ ${#missing[@]} -gt 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -eq 0 ] && { [ ${#missing[@]} -gt 0 ] || need_juce; }; then
  echo "setup: updating the package lists"
  apt-get update
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${#missing[@]} packages for the $job job: ${missing[*]}"
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
if need_juce; then
  echo "setup: unpacking Debian's JUCE 7.0.5 into $juce_dir"
  # a tree another user unpacked (root, say) cannot be removed by this one: say so before touching it
  if [ "$(id -u)" -ne 0 ] && [ -e "$juce_dir" ] && [ -n "$(find "$juce_dir" ! -user "$(id -u)" -print -quit)" ]; then
    echo "setup: $juce_dir was unpacked by $(stat -c %U "$juce_dir"); remove it as that user" \
      "(rm -rf \"$juce_dir\") or run this as root." >&2
    exit 1
  fi
  debs=$(mktemp -d)
  trap 'rm -rf "$debs"' EXIT
  # as root, apt fetches as its own unprivileged user
  if [ "$(id -u)" -eq 0 ] && id _apt > /dev/null 2>&1; then chown _apt "$debs"; fi
  (cd "$debs" && apt-get download juce-modules-source juce-modules-source-data)
  debs_found=("$debs"/juce-modules-source_*.deb "$debs"/juce-modules-source-data_*.deb)
  for deb in "${debs_found[@]}"; do
    # "7.0.5+ds-1": the upstream version without an epoch, a repack suffix or the Debian revision
    version=$(dpkg-deb -f "$deb" Version)
    upstream=${version#*:}
    upstream=${upstream%%[-+~]*}
    if [ "$upstream" != 7.0.5 ]; then
      echo "setup: apt offers JUCE $version (${deb##*/}); this build needs 7.0.5. Nothing was unpacked." >&2
      exit 1
    fi
  done
  rm -rf "$juce_dir"
  mkdir -p "$juce_dir"
  for deb in "${debs_found[@]}"; do dpkg-deb -x "$deb" "$juce_dir"; done
  rm -rf "$debs"
  # The package's CMake files name their own absolute paths; point them into the unpacked tree
  # (the path taken literally, whatever characters it holds).
  replacement=$(printf '%s' "$juce_dir/usr/" | sed 's/[\\&|]/\\&/g')
  grep -rlZ '/usr/' "$juce_dir"/usr/lib/*/cmake/JUCE-* | xargs -0 sed -i "s|\"/usr/|\"$replacement|g"
  # unpacked by root, the tree belongs to the checkout's owner, who may unpack it again later
  if [ "$(id -u)" -eq 0 ]; then chown -R -h --reference=. "$PWD/.deps"; fi
  echo "$juce_dir" > "$juce_dir/.complete"
fi
if need_locale && [ "$(id -u)" -eq 0 ]; then localedef -i de_DE -f UTF-8 de_DE.UTF-8; fi
