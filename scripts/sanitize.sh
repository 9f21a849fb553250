#!/usr/bin/env bash
# The unit suite under AddressSanitizer + UndefinedBehaviorSanitizer, and the concurrency tests
# under ThreadSanitizer. Usage: scripts/sanitize.sh [asan|tsan|all]
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
bash scripts/setup.sh tests
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMVX_PLUGIN=OFF -DMVX_BENCH=OFF)
jobs=$(nproc)

if [ "$what" = asan ] || [ "$what" = all ]; then
  cmake -S . -B build-asan "${common[@]}" -DMVX_SANITIZE=ON >/dev/null
  cmake --build build-asan --target mvx_tests
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi

if [ "$what" = tsan ] || [ "$what" = all ]; then
  # Tests that race threads against each other carry Race, Racing or Concurrent in their names,
  # and the library's thread tests are all of that kind; only the files that hold them are built.
  cmake -S . -B build-tsan "${common[@]}" -DMVX_TSAN=ON \
    "-DMVX_TEST_FILES_MATCHING=TEST(_F|_P)?\\((LibraryThreads,|.*(Rac(e|ing)|Concurrent))" >/dev/null
  cmake --build build-tsan --target mvx_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R 'Rac(e|ing)|Concurrent|^LibraryThreads\.'
fi
