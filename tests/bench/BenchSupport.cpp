/*
 * Times callbacks period by period and counts the allocations and waits they make on the calling
 * thread. Each callback gets a Series; Measure warms them up, times them in alternating runs, and
 * Finish turns the totals into per-period figures. The counted module and the verdict mode are
 * globals read during a measurement, so they must be set before it starts and left alone until it
 * ends.
 */
#include "tests/bench/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/KorRealtime.h"
#include "standins/rtcounter/RtCallCounter.h"

namespace {

bool g_verdict = false;
const void* g_countedModule = nullptr;

// Both snapshots of a difference must come from the same source, so the counted module may not
// change between them.
kor_rtcounter::Counts CountsNow() {
    return g_countedModule ? kor_rtcounter::SnapshotModule(g_countedModule) : kor_rtcounter::Snapshot();
}
constexpr uint32_t kRuns = 5;
constexpr uint32_t kVerdictPeriods = 20;

// Takes a copy, so sorting leaves the caller's run order alone. Five runs give the element at
// index 2; an even count gives the upper of the two middle values.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs of one measurement, kept apart so the rows of one run share the
// machine's state.
struct Series {
    // Borrowed, not owned: the callback must outlive the series.
    const std::function<void()>* run = nullptr;
    std::vector<double> runNs;
    double totalNs = 0;
    uint32_t timed = 0;
    kor_rtcounter::Counts counts;
    PeriodFigures figures;

    uint32_t warmUpPeriods = 1;

    // Counts what the timed runs count: the counted module's calls, or all.
    void WarmUp() {
        (void)AllocationCount();  // installs the counter
        const kor_rtcounter::Counts before = CountsNow();
        for (uint32_t p = 0; p < warmUpPeriods; ++p) {
            KorPeriodScope period;
            (*run)();
        }
        // A sum over the whole warm-up, not a mean per period.
        figures.warmUpAllocations = (CountsNow() - before).allocations;
    }

    void TimeRun(uint32_t periods) {
        // The snapshots lie outside the two clock readings, so taking them adds nothing to the
        // measured time.
        const kor_rtcounter::Counts before = CountsNow();
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t p = 0; p < periods; ++p) {
            KorPeriodScope period;
            (*run)();
        }
        const auto stop = std::chrono::steady_clock::now();
        const kor_rtcounter::Counts delta = CountsNow() - before;
        counts.allocations += delta.allocations;
        counts.blockingWaits += delta.blockingWaits;
        counts.zeroTimeoutWaits += delta.zeroTimeoutWaits;
        const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
        // Growing this vector may allocate, but the count difference has already been taken, so it
        // is not charged to the periods.
        runNs.push_back(ns / periods);
        totalNs += ns;
        timed += periods;
    }

    PeriodFigures Finish() {
        // With nothing timed the figures stay at zero; the check also keeps min_element from being
        // dereferenced on an empty vector and the divisions from dividing by zero.
        if (timed > 0) {
            figures.nsPerPeriod = totalNs / timed;
            figures.minNsPerPeriod = *std::min_element(runNs.begin(), runNs.end());
            figures.medianNsPerPeriod = Median(runNs);
            figures.allocationsPerPeriod = static_cast<double>(counts.allocations) / timed;
            figures.blockingWaitsPerPeriod = static_cast<double>(counts.blockingWaits) / timed;
            figures.zeroTimeoutWaitsPerPeriod = static_cast<double>(counts.zeroTimeoutWaits) / timed;
        }
        return figures;
    }
};

// Measures the series in turn within each run.
void Measure(uint32_t periods, std::vector<Series*> series) {
    // Every series warms up before the first timed run, so first-use costs of one do not fall
    // between the timed runs of another.
    for (Series* s : series) s->WarmUp();
    // Modules loaded by the warm-up periods are patched before counting.
    kor_rtcounter::Install();
    if (g_verdict) periods = kVerdictPeriods;
    const uint32_t runs = g_verdict ? 1 : kRuns;
    // Integer division drops the remainder: 10000 periods make 5 runs of 2000, while 12 make 5
    // runs of 2. The minimum of 1 keeps TimeRun from dividing by zero periods.
    const uint32_t perRun = std::max<uint32_t>(periods / runs, 1);
    for (uint32_t r = 0; r < runs; ++r) {
        for (Series* s : series) s->TimeRun(perRun);
    }
}

}  // namespace

unsigned long long AllocationCount() {
    // The static initializer runs once, so later calls only read the counter. This count covers
    // the thread's calls in all modules, whatever SetCountedModule chose.
    static const bool installed = kor_rtcounter::Install() > 0;
    (void)installed;
    return kor_rtcounter::Snapshot().allocations;
}

void SetCountedModule(const void* moduleBase) { g_countedModule = moduleBase; }

bool VerdictMode() { return g_verdict; }
void SetVerdictMode(bool verdict) { g_verdict = verdict; }

PeriodFigures MeasurePeriods(uint32_t periods, const std::function<void()>& runPeriod, uint32_t warmUpPeriods) {
    Series engine;
    engine.run = &runPeriod;
    engine.warmUpPeriods = warmUpPeriods;
    Measure(periods, {&engine});
    return engine.Finish();
}

RowFigures MeasureRow(uint32_t periods, const std::function<void()>& floorPeriod,
                      const std::function<void()>& enginePeriod, const std::function<void()>& directPeriod) {
    Series floor;
    Series engine;
    Series direct;
    floor.run = &floorPeriod;
    engine.run = &enginePeriod;
    direct.run = &directPeriod;
    RowFigures row;
    // An empty std::function converts to false. Calling one would throw, so without a direct
    // callback its series is never queued for measuring.
    row.hasDirect = static_cast<bool>(directPeriod);
    std::vector<Series*> series = {&floor, &engine};
    if (row.hasDirect) series.push_back(&direct);
    Measure(periods, series);
    row.floor = floor.Finish();
    row.engine = engine.Finish();
    if (row.hasDirect) row.direct = direct.Finish();
    return row;
}

RowFigures MeasureCopyRow(uint32_t periods, const std::function<void()>& copyIn, const std::function<void()>& process,
                          const std::function<void()>& direct, const std::function<void()>& copyOut) {
    // Stays empty when there is no direct call; a wrapper made regardless would look like a real
    // reference to MeasureRow.
    std::function<void()> directPeriod;
    if (direct) {
        directPeriod = [&] {
            copyIn();
            direct();
            copyOut();
        };
    }
    return MeasureRow(
        periods,
        [&] {
            copyIn();
            copyOut();
        },
        [&] {
            copyIn();
            process();
            copyOut();
        },
        directPeriod);
}

double RowFigures::FloorRatio() const {
    // Answers 0 rather than dividing by a zero median. An engine median of 3000 ns over a floor of
    // 1500 ns gives 2.
    return floor.medianNsPerPeriod > 0 ? engine.medianNsPerPeriod / floor.medianNsPerPeriod : 0;
}

double RowFigures::DirectRatio() const {
    return hasDirect && direct.medianNsPerPeriod > 0 ? engine.medianNsPerPeriod / direct.medianNsPerPeriod : 0;
}

void PrintRowHeader() {
    std::printf("%-36s %3s %6s %5s %9s %9s %9s %9s %7s %7s %6s %6s %6s\n", "configuration", "ch", "rate", "frms",
                "min ns", "median ns", "floor ns", "direct ns", "xfloor", "xdirect", "warm", "alloc", "block");
}

void PrintRow(const char* name, uint32_t channels, uint32_t rate, uint32_t periodFrames, const RowFigures& row) {
    // The direct columns are text so that a dash can stand for a missing reference, which a
    // printed 0 would not tell apart from a measured one.
    char direct[16] = "-";
    char directRatio[16] = "-";
    if (row.hasDirect) {
        std::snprintf(direct, sizeof(direct), "%.0f", row.direct.medianNsPerPeriod);
        std::snprintf(directRatio, sizeof(directRatio), "%.2f", row.DirectRatio());
    }
    std::printf("%-36s %3u %6u %5u %9.0f %9.0f %9.0f %9s %7.2f %7s %6llu %6.2f %6.2f\n", name, channels, rate,
                periodFrames, row.engine.minNsPerPeriod, row.engine.medianNsPerPeriod, row.floor.medianNsPerPeriod,
                direct, row.FloorRatio(), directRatio, row.engine.warmUpAllocations, row.engine.allocationsPerPeriod,
                row.engine.blockingWaitsPerPeriod);
}

uint32_t PeriodFrames(uint32_t rate, uint32_t milliseconds) {
    // The product is widened to 64 bits before dividing, and fractions of a frame are dropped:
    // 48000 Hz for 10 ms gives 480, 44100 Hz for 3 ms gives 132.
    return static_cast<uint32_t>(static_cast<uint64_t>(rate) * milliseconds / 1000);
}
