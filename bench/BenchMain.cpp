// The one main of mvx_bench; a copy of it started by FreshChild.h runs one entry and ends.
#include "FreshChild.h"
#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    if (const int code = mvx::bench::runIfFreshChild(argc, argv); code >= 0)
        return code;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
