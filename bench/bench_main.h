#pragma once
// The main of a benchmark program: run what the command line asks for, then
// release what the benchmarks keep (connections before the servers and the
// application object go).

#include <benchmark/benchmark.h>

#include <functional>

inline int RunBenchmarks(int argc, char **argv, const std::function<void()> &release = {})
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (release)
        release();
    return 0;
}
