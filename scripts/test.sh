#!/usr/bin/env bash
# Installs what the tests need (scripts/setup.sh tests: the main job's packages, and the tests',
# sanitizers', fuzzers' and benchmarks' tools), builds everything in "build" (the VST3, LV2 and
# Standalone, the unit tests, the tools and the benchmarks) and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tests
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)"
