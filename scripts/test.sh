#!/usr/bin/env bash
# Installs what the tests need (scripts/setup.sh tests: the main job's packages, and the tests',
# sanitizers', fuzzers' and benchmarks' tools), builds everything in "build" (the VST3, LV2 and
# Standalone, the unit tests, the tools and the benchmarks) and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tests
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
status=0
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)" || status=$?
# The outside material is optional; say so when the tests that need it skipped.
if [ ! -d ../shared/testdata ] && [ ! -d ../../shared/testdata ]; then
  echo "test.sh: ../shared/testdata is not beside the checkout: the SFZ suite's, the SoundFont conformance" \
       "test's and the whole-suite load's tests were skipped (see README.md)."
fi
exit $status
