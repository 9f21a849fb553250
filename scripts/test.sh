#!/usr/bin/env bash
# Installs what the tests need (scripts/setup.sh tests: the main job's packages, and the tests',
# sanitizers', fuzzers' and benchmarks' tools), builds everything in "build" (the VST3, LV2 and
# Standalone, the unit tests, the tools and the benchmarks) and runs the whole suite. At the end it
# says which tests did not run and why, as ctest reported them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tests
configure() { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null; }
configure
cmake --build build
status=0

# A step that runs again in an unchanged tree would run in every build.
configure
again=$(cmake --build build 2>&1) || status=$?
if ! grep -qx 'ninja: no work to do.' <<< "$again"; then
  echo "test.sh: a second configure and build of the unchanged tree ran build steps:" >&2
  sed 's/^/  /' <<< "$again" >&2
  status=1
fi

log=build/Testing/ctest-output.txt
mkdir -p build/Testing
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)" 2>&1 | tee "$log" || status=$?

# ctest lists the tests that did not run as "<n> - <name> (Skipped|Disabled)". A skipped test's
# reason is the line after GoogleTest's "Skipped" in its output, which LastTest.log keeps; a
# disabled test is a helper when another test runs it by its name in a child process.
not_run=$(sed -n '/^The following tests did not run:/,/^$/s/^[[:space:]]*[0-9]* - \(.*\) (\([A-Za-z ]*\))$/\2\t\1/p' "$log")
if [ -n "$not_run" ]; then
  echo
  echo "test.sh: $(wc -l <<< "$not_run") tests did not run:"
  awk -F'\t' 'NR == FNR { kind[$2] = $1; next }
       /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[^:]*: /, "", name); next }
       skip && kind[name] == "Skipped" && !(name in why) && !/^\[  SKIPPED \]/ { why[name] = $0 }
       { skip = / Skipped$/ }
       END { for (n in kind) if (kind[n] == "Skipped") print "skipped\t" (n in why ? why[n] : "no reason printed") "\t" n }' \
    <(printf '%s\n' "$not_run") build/Testing/Temporary/LastTest.log > build/Testing/not-run.txt
  while IFS=$'\t' read -r kind name; do
    [ "$kind" != Skipped ] || continue
    if [ "$kind" = Disabled ] && grep -rqF -- "--gtest_filter=${name%%.*}.DISABLED_${name#*.}\"" tests; then
      printf 'disabled\thelpers that other tests run in child processes\t%s\n' "$name"
    else
      printf 'not run\t%s\t%s\n' "$kind" "$name"
    fi
  done <<< "$not_run" >> build/Testing/not-run.txt
  sort build/Testing/not-run.txt | awk -F'\t' '
    { key = $1 "\t" $2 } key != last { out[++groups] = key; last = key }
    { count[key]++; names[key] = names[key] "      " $3 "\n" }
    END { for (g = 1; g <= groups; ++g) { split(out[g], k, "\t"); printf "  %d %s: %s\n%s", count[out[g]], k[1], k[2], names[out[g]] } }'
  # the tests that need a display, run under a virtual one
  line=
  for t in $(ctest --test-dir build -N -L onscreen -FA "." | sed -n 's/^ *Test *#[0-9]*: //p'); do
    result=$(sed -n "s/.*Test *#[0-9]*: $t \.\.*[* ]*\([A-Za-z]*\).*/\1/p" "$log" | head -1)
    line+=" $t ${result:-did not run},"
  done
  [ -z "$line" ] || echo "  the tests that need a display ran under a virtual display in:${line%,}"
fi
exit $status
