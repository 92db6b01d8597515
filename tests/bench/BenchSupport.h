#pragma once
// Shared by the engine benchmark's sections: a count of this program's heap
// allocations (the global operator new is replaced in BenchSupport.cpp) and a
// timer over repeated audio periods.

#include <cstdint>
#include <functional>

unsigned long long AllocationCount();

struct PeriodFigures {
    double nsPerPeriod = 0;
    unsigned long long warmUpAllocations = 0;  // in the first period
    double allocationsPerPeriod = 0;           // after the first period
};

// Runs one warm-up period, then `periods` timed ones.
PeriodFigures MeasurePeriods(uint32_t periods, const std::function<void()>& runPeriod);

// The sections; each prints its table and answers false when a configuration
// could not run or allocated in its steady state.
bool RunBlockAdapterBench();
bool RunTechProcessBench();
bool RunResampleBench();
bool RunPipeBench();
