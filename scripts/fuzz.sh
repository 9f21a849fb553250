#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, AddressSanitizer + UndefinedBehaviorSanitizer, in build-fuzz/)
# and runs each one for a while, all in parallel. Fails on any crash, sanitizer report, timeout,
# leak or out-of-memory; the input that did it is left in build-fuzz/artifacts/<target>/.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]   targets: sf2 model_xml param_text audio sfz host_state preset_file
#                                                                   library_xml index_bin
#   scripts/fuzz.sh --seeds                                         rewrites the generated seeds in tests/fuzz/seeds/
#
# FUZZ_JOBS: targets run at once (default: all, at most the number of cores); FUZZ_BUILD_JOBS: build jobs;
# FUZZ_TIMEOUT: seconds one input may take (default 10; more on a loaded machine).
# The growing corpus of each target stays in build-fuzz/corpus/<target>/ between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz
all_targets=(sf2 model_xml param_text audio sfz host_state preset_file library_xml index_bin)
bash scripts/setup.sh tests

if [ ! -f "$build/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMVX_FUZZ=ON -DMVX_PLUGIN=OFF -DMVX_BENCH=OFF >/dev/null
fi

if [ "${1:-}" = --seeds ]; then
  ninja -C "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" mvx_fuzz_seeds
  spec=$root/../shared/testdata/soundfont-spec-test/sf_spec_test.sf2
  [ -f "$spec" ] || spec=$root/../../shared/testdata/soundfont-spec-test/sf_spec_test.sf2
  ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/mvx_fuzz_seeds" tests/fuzz/seeds "$spec"
  # MP3 and M4A: a twentieth of a second of a tone each, when ffmpeg is there
  if command -v ffmpeg >/dev/null; then
    for ext in mp3 m4a; do
      ffmpeg -v quiet -y -f lavfi -i sine=frequency=440:duration=0.05 -ac 1 "tests/fuzz/seeds/audio/tone.$ext"
    done
  fi
  exit 0
fi

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

ninja -C "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" $(printf 'mvx_fuzz_%s ' "${targets[@]}")

jobs=${FUZZ_JOBS:-$(nproc)}
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local t=$1
  local corpus=$build/corpus/$t artifacts=$build/artifacts/$t/ log=$build/logs/$t.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local inputs=("$corpus" tests/fuzz/seeds/$t)
  [ -d tests/fuzz/regressions/$t ] && inputs+=(tests/fuzz/regressions/$t)
  # -timeout: seconds one input may take; -rss_limit_mb / -malloc_limit_mb: the memory of the process
  # and of one allocation; -max_len: inputs may grow to 16 KiB.
  if "$build/tests/fuzz/mvx_fuzz_$t" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
       -malloc_limit_mb=2048 -max_len=16384 -dict=tests/fuzz/dict/$t.dict -artifact_prefix="$artifacts" \
       -print_final_stats=1 "${inputs[@]}" >"$log" 2>&1; then
    local done_line execs
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
    execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
    echo "ok    $t: ${execs:-?} executions; ${done_line:-no summary}"
  else
    echo "FAIL  $t (log: $log; inputs in $artifacts):"
    grep -E 'ERROR|SUMMARY|==mvx-fuzz==|runtime error|Test unit written' "$log" | head -20 | sed 's/^/      /'
    return 1
  fi
}

status=0
pids=()
names=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
done
exit $status
