#!/usr/bin/env bash
# scripts/setup.sh with the commands it calls stubbed: unpacking JUCE into a checkout whose path
# holds "&", "|" and a blank, a failed download, packages of another JUCE version, and a tree
# another user unpacked.
#   setup-stubbed.sh <source dir>
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <source dir>" >&2
  exit 2
fi
src=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin" "$work/tmp"

# Every package is installed but Debian's JUCE; apt "downloads" files that the dpkg-deb stub reads
# as packages of $STUB_VERSION, or fails when $STUB_APT is "fail"; id says $STUB_UID.
cat > "$bin/dpkg-query" << 'EOF'
#!/bin/sh
for last; do :; done
[ "$last" = juce-modules-source ] && exit 1
printf 'install ok installed'
EOF
cat > "$bin/apt-get" << 'EOF'
#!/bin/sh
[ "$1" = download ] || exit 0
[ "${STUB_APT:-ok}" = fail ] && { echo "E: Failed to fetch juce-modules-source" >&2; exit 100; }
for p in juce-modules-source juce-modules-source-data; do echo "$STUB_VERSION" > "${p}_${STUB_VERSION}_all.deb"; done
EOF
cat > "$bin/dpkg-deb" << 'EOF'
#!/bin/sh
case $1 in
  -f) cat "$2" ;;
  -x) mkdir -p "$3/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5" "$3/usr/share/juce/modules"
      printf 'set(JUCE_MODULES_DIR "/usr/share/juce/modules")\nset(JUCEAIDE "/usr/lib/juce/juceaide")\n' \
        > "$3/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5/JUCEConfig.cmake" ;;
esac
EOF
cat > "$bin/id" << 'EOF'
#!/bin/sh
case $1 in
  -u) echo "${STUB_UID:-0}" ;;
  -un) echo stub ;;
  *) exit 1 ;;
esac
EOF
cat > "$bin/chown" << 'EOF'
#!/bin/sh
echo "$*" >> "$STUB_LOG"
EOF
chmod +x "$bin"/*

failures=0
check() { # check NAME CONDITION...: one expectation
  local name=$1
  shift
  if "$@"; then
    echo "ok    $name"
  else
    echo "FAIL  $name" >&2
    sed 's/^/      err: /' "$work/err.txt" | head -6 >&2
    failures=$((failures + 1))
  fi
}

# A checkout with only the set-up script in it, at a path holding the characters sed and the shell
# care about.
root="$work/a b&c|d/checkout"
mkdir -p "$root/scripts"
cp "$src/scripts/setup.sh" "$root/scripts/"
setup() { # VAR=VALUE...: one run of the set-up with these stub settings, its exit code in $code
  env PATH="$bin:$PATH" TMPDIR="$work/tmp" STUB_LOG="$work/chown.log" STUB_VERSION=7.0.5+ds-1 "$@" \
    bash "$root/scripts/setup.sh" main > "$work/out.txt" 2> "$work/err.txt"
  code=$?
}
juce=$root/.deps/juce
config=$juce/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5/JUCEConfig.cmake
tmp_empty() { [ -z "$(ls -A "$work/tmp")" ]; }
quiet_success() { [ $code -eq 0 ] && [ ! -s "$work/out.txt" ]; }
refused_and_kept() { [ $code -eq 1 ] && [ -e "$config" ]; }

setup
check "unpacks into a path with &, | and a blank" [ $code -eq 0 ]
check "the CMake files name the unpacked tree literally" \
  grep -qxF "set(JUCE_MODULES_DIR \"$juce/usr/share/juce/modules\")" "$config"
check "and every path in them" grep -qxF "set(JUCEAIDE \"$juce/usr/lib/juce/juceaide\")" "$config"
check "the tree is marked complete" [ "$(cat "$juce/.complete")" = "$juce" ]
check "the tree is given to the checkout's owner" grep -qxF -- "-R -h --reference=. $root/.deps" "$work/chown.log"
check "no temporary folder is left" tmp_empty
setup
check "a second run does nothing" quiet_success

rm -rf "$root/.deps"
setup STUB_APT=fail
check "a failed download fails the set-up" [ $code -ne 0 ]
check "a failed download leaves no temporary folder" tmp_empty
check "a failed download leaves no tree marked complete" [ ! -e "$juce/.complete" ]

setup STUB_VERSION=8.0.1-1
check "packages of another version fail the set-up" [ $code -eq 1 ]
check "and the version found is named" grep -q 'apt offers JUCE 8.0.1-1 .*this build needs 7.0.5' "$work/err.txt"
check "and nothing is unpacked" [ ! -e "$juce/usr" ]
check "and no temporary folder is left" tmp_empty

# a tree unpacked by root for another checkout path, met by another user
setup
echo /elsewhere > "$juce/.complete"
setup STUB_UID=4711
check "another user's tree is not half removed" refused_and_kept
check "the set-up says whose tree it is and what to do" grep -q "was unpacked by .*; remove it as that user" "$work/err.txt"

if [ $failures -ne 0 ]; then
  echo "setup-stubbed: $failures cases failed" >&2
  exit 1
fi
echo "setup-stubbed: OK"
