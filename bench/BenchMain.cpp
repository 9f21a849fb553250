// The one main of mvx_bench.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
