#pragma once
// Shared by the engine benchmark's sections: a count of this program's heap
// allocations (the global operator new is replaced in BenchSupport.cpp) and a
// timer over repeated audio periods.

#include <cstdint>
#include <cstdio>
#include <functional>

unsigned long long AllocationCount();

struct PeriodFigures {
    double nsPerPeriod = 0;
    unsigned long long warmUpAllocations = 0;  // in the first period
    double allocationsPerPeriod = 0;           // after the first period
};

// Runs one warm-up period, then `periods` timed ones.
PeriodFigures MeasurePeriods(uint32_t periods, const std::function<void()>& runPeriod);

// The table of the technology-process and chain sections: a header, then
// one row per configuration.
inline void PrintFiguresHeader() {
    std::printf("%-36s %-9s %-7s %-12s %-16s %s\n", "configuration", "channels", "rate", "ns/period",
                "warm-up allocs", "allocs/period");
}
inline void PrintFiguresRow(const char* name, const char* channels, uint32_t rate, const PeriodFigures& figures) {
    std::printf("%-36s %-9s %-7u %-12.0f %-16llu %.4f\n", name, channels, rate, figures.nsPerPeriod,
                figures.warmUpAllocations, figures.allocationsPerPeriod);
}

// The sections; each prints its table and answers false when a configuration
// could not run or allocated in its steady state.
bool RunBlockAdapterBench();
bool RunTechProcessBench();
bool RunResampleBench();
bool RunChainBench();
bool RunPipeBench();
bool RunApoBench();
