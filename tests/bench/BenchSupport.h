#pragma once
// Shared by the engine benchmark's sections: counts of the calling thread's
// real-time-forbidden calls (allocations and blocking waits anywhere in the
// process's own modules, the stand-in DLLs included, through the real-time
// call counter of standins/rtcounter) and timers over repeated audio
// periods. Every timed period runs inside a KorPeriodScope, so a set-up
// method called in a period stops the program.
//
// The program has two modes: the full benchmark (the default) and the
// verdict (`EngineBench --verdict`, a CTest entry): a few periods per row,
// and only the counts decide the exit status.

#include <cstdint>
#include <cstdio>
#include <functional>

// The calling thread's allocations so far (the counter is installed on the
// first call, and again by MeasurePeriods after each warm-up period).
unsigned long long AllocationCount();

// Counts only the calls made from code inside the module at this base
// address (kor_rtcounter::SnapshotModule) from now on; null: the thread's
// calls in every module again.
void SetCountedModule(const void* moduleBase);

// Whether the program runs as the CTest verdict (few periods, counts only).
bool VerdictMode();
void SetVerdictMode(bool verdict);

struct PeriodFigures {
    double nsPerPeriod = 0;                    // mean over every timed period
    double minNsPerPeriod = 0;                 // the fastest run's mean
    double medianNsPerPeriod = 0;              // the median run's mean
    unsigned long long warmUpAllocations = 0;  // in the first period
    double allocationsPerPeriod = 0;           // after the first period
    double blockingWaitsPerPeriod = 0;         // after the first period
    double zeroTimeoutWaitsPerPeriod = 0;      // after the first period
    // Whether the steady state kept the contract: no allocation, no blocking wait.
    bool Steady() const { return allocationsPerPeriod == 0 && blockingWaitsPerPeriod == 0; }
};

// Runs warm-up periods (one by default: the contract holds from the second
// period on; an outside component such as the resampler may need more to
// settle), then `periods` timed ones in several runs (in verdict mode only a
// few periods).
PeriodFigures MeasurePeriods(uint32_t periods, const std::function<void()>& runPeriod, uint32_t warmUpPeriods = 1);

// One benchmark row measured in one run beside its references: the floor
// (the period copied in and out, nothing else) and the same process called
// directly, without the engine around it (empty when there is none). Runs
// interleave the three, so their ratios are comparable on a noisy machine.
struct RowFigures {
    PeriodFigures engine;
    PeriodFigures floor;
    PeriodFigures direct;
    bool hasDirect = false;
    double FloorRatio() const;   // engine / floor, by median
    double DirectRatio() const;  // engine / direct, by median; 0 without direct
};

RowFigures MeasureRow(uint32_t periods, const std::function<void()>& floorPeriod,
                      const std::function<void()>& enginePeriod, const std::function<void()>& directPeriod);

// MeasureRow for the usual row: every period copies the input in, runs the
// process (or, for the direct reference, the direct call; none when empty)
// and reads the output out; the floor does only the copies.
RowFigures MeasureCopyRow(uint32_t periods, const std::function<void()>& copyIn, const std::function<void()>& process,
                          const std::function<void()>& direct, const std::function<void()>& copyOut);

// Prints the header and one line of a row table: name, channels, rate,
// period frames, min and median ns, the floor's median, the direct call's
// median, the two ratios and the steady-state counts.
void PrintRowHeader();
void PrintRow(const char* name, uint32_t channels, uint32_t rate, uint32_t periodFrames, const RowFigures& row);

// Period lengths the engine uses: 3 ms and 10 ms at the rate.
uint32_t PeriodFrames(uint32_t rate, uint32_t milliseconds);

// The table of the technology-process and chain sections: a header, then
// one row per configuration.
inline void PrintFiguresHeader() {
    std::printf("%-42s %-9s %-7s %-12s %-16s %s\n", "configuration", "channels", "rate", "ns/period", "warm-up allocs",
                "allocs/period");
}
inline void PrintFiguresRow(const char* name, const char* channels, uint32_t rate, const PeriodFigures& figures) {
    std::printf("%-42s %-9s %-7u %-12.0f %-16llu %.4f\n", name, channels, rate, figures.nsPerPeriod,
                figures.warmUpAllocations, figures.allocationsPerPeriod);
}

// The sections; each prints its table and answers false when a configuration
// could not run or allocated or blocked in its steady state.
bool RunBlockAdapterBench();
bool RunTechProcessBench();
bool RunResampleBench();
bool RunChainBench();
bool RunPipeBench();
bool RunApoBench();
bool RunManagerBench();
// The manager's 15 s real-time jitter run (`EngineBench --jitter`), apart
// from the rest and from the verdict.
bool RunManagerJitter();
