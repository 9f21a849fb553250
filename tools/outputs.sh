#!/usr/bin/env bash
# Every output form of the command-line tools over every kind of output path, and the host's refusal
# of states it does not pass on:
#   outputs.sh <mvx-host> <mvx-preset-state> <plugin.vst3>
# A device and a FIFO stay what they are and get the bytes (a FIFO that no process reads is refused
# at once); a link stays a link and the file it names holds the new output; a regular file is
# replaced. The device is made with mknod in the scratch folder (never the system's own null
# device); where that is not allowed those cases are skipped.
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 <mvx-host> <mvx-preset-state> <plugin.vst3>" >&2
  exit 2
fi
host=$1 state=$2 vst3=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir other

failures=0
fail() {
  echo "FAIL  $1" >&2
  sed 's/^/      err: /' err.txt | head -6 >&2
  failures=$((failures + 1))
}
ok() { echo "ok    $1"; }

notes=(--seconds 0.3 --notes "0:60:100:0.2")
# run FORM OUT: one tool form writing to OUT, ended after 60 s (exit 124): no case may wait for ever
run() {
  case $1 in
    preset) timeout 60 "$state" "Velvet Tines" "$2" ;;
    load) timeout 60 "$state" --load "$work/input.wav" --out "$2" ;;
    render) timeout 60 "$host" render "$vst3" --out "$2" --state-in "$work/input.state" "${notes[@]}" ;;
    state) timeout 60 "$host" state "$vst3" --in "$work/input.state" --out "$2" --set Volume=-12 ;;
  esac
}

# the inputs, and each form's output to a new regular file: what every other path must get
"$state" "Velvet Tines" input.state > out.txt 2> err.txt || fail "the input state"
"$host" render "$vst3" --out input.wav --state-in input.state "${notes[@]}" > out.txt 2> err.txt || fail "the input WAV"
forms=(preset load render state)
for form in "${forms[@]}"; do
  run "$form" "$work/ref-$form" > out.txt 2> err.txt || fail "$form to a new file"
done

device_ok=0
if mknod probe-device c 1 3 2> err.txt && : > probe-device 2>> err.txt; then
  device_ok=1
else
  echo "skip  device cases: cannot make and open a device here ($(head -1 err.txt))"
fi
rm -f probe-device

no_temporaries() { ! ls -A "$work" "$work/other" | grep -q '^\.mvx-'; }

for form in "${forms[@]}"; do
  ref=$work/ref-$form
  size=$(stat -c %s "$ref")

  # a regular file: replaced (a new file under the name), holding the output
  echo old > regular
  before=$(stat -c %i regular)
  if run "$form" "$work/regular" > out.txt 2> err.txt && cmp -s regular "$ref" && [ "$(stat -c %i regular)" != "$before" ]; then
    ok "$form over a regular file"
  else
    fail "$form over a regular file: not replaced by the output"
  fi

  # a link into another folder: still a link, the file it names holds the output
  rm -f link other/real
  echo old > other/real
  ln -s other/real link
  if run "$form" "$work/link" > out.txt 2> err.txt && [ -L link ] && [ "$(readlink link)" = other/real ] \
    && cmp -s other/real "$ref"; then
    ok "$form over a link"
  else
    fail "$form over a link: the link or its file is not as it should be"
  fi

  # a character device: stays one and takes the output
  if [ $device_ok -eq 1 ]; then
    rm -f device
    mknod device c 1 3
    if run "$form" "$work/device" > out.txt 2> err.txt && [ -c device ]; then
      ok "$form to a device"
    else
      fail "$form to a device: it failed or the device is gone"
    fi
  fi

  # a FIFO with a reader: stays one, the reader gets exactly the output
  rm -f fifo got
  mkfifo fifo
  exec 3<> fifo   # a reader from the start, so the tool's open finds one
  timeout 120 head -c "$size" <&3 > got &
  reader=$!
  run "$form" "$work/fifo" > out.txt 2> err.txt
  code=$?
  wait $reader
  exec 3<&-
  if [ $code -eq 0 ] && [ -p fifo ] && cmp -s got "$ref"; then
    ok "$form to a FIFO with a reader"
  else
    fail "$form to a FIFO with a reader: exit $code, or the bytes read differ from the output"
  fi

  # a FIFO without one: refused at once, and still a FIFO
  rm -f fifo
  mkfifo fifo
  run "$form" "$work/fifo" > out.txt 2> err.txt
  code=$?
  if [ $code -eq 1 ] && [ -p fifo ] && grep -q 'no process reads the FIFO' err.txt; then
    ok "$form to a FIFO without a reader"
  else
    fail "$form to a FIFO without a reader: exit $code (1 expected, 124 is a hang)"
  fi

  if no_temporaries; then ok "$form leaves no temporary file"; else fail "$form leaves a temporary file"; fi
done

# States the plug-in would refuse are refused by the host, which says so and exits with 1.
# deep N FILE: the plug-in's own state blob ("VC2!", length, XML) nesting N elements
deep() {
  local n=$1 xml len
  xml="<MorvessaProState>$(printf '<a>%.0s' $(seq "$n"))$(printf '</a>%.0s' $(seq "$n"))</MorvessaProState>"
  len=$((${#xml} + 1))
  {
    printf 'VC2!'
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((len & 255)) $(((len >> 8) & 255)) $(((len >> 16) & 255)) $(((len >> 24) & 255)))"
    printf '%s\0' "$xml"
  } > "$2"
}
deep 1000000 deep.state
deep 100 deeper-than-64.state
deep 60 shallow.state
for s in deep.state deeper-than-64.state; do
  for cmd in render state; do
    if [ $cmd = render ]; then
      timeout 120 "$host" render "$vst3" --out r.wav --state-in "$s" "${notes[@]}" > out.txt 2> err.txt
    else
      timeout 120 "$host" state "$vst3" --in "$s" --out s.state > out.txt 2> err.txt
    fi
    code=$?
    if [ $code -eq 1 ] && grep -qE "^mvx-host: the state file \".*$s\" is refused: .*nested more than 64 deep" err.txt; then
      ok "mvx-host $cmd refuses $s"
    else
      fail "mvx-host $cmd of $s: exit $code (1 expected) or no refusal on stderr"
    fi
  done
done
if "$host" render "$vst3" --out r.wav --state-in shallow.state "${notes[@]}" > out.txt 2> err.txt \
  && grep -q '^restored' out.txt; then
  ok "mvx-host passes on a state 60 deep"
else
  fail "mvx-host render of a state 60 deep"
fi

if [ $failures -ne 0 ]; then
  echo "outputs: $failures cases failed" >&2
  exit 1
fi
echo "outputs: OK"
