// The engine benchmark: time, allocations and blocking waits per audio
// period through the block adapter, technology-process wrappers, the delay,
// the downmix, the resample chain, whole processing chains, the crossfade, a
// meter, the capture pipe's marshallers and APO periods. Exits non-zero when a
// configuration could not run, or allocated or blocked in its steady state.
// With --verdict it runs a few periods per row and only the counts matter
// (the CTest entry bench.SteadyState), the processing manager's section
// included. --manager runs only that section with its full figures, --jitter
// only the manager's 15 s real-time jitter run, --apo only the APO section.

#include <cstdio>
#include <cstring>

#include "tests/bench/BenchSupport.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--jitter") == 0) return RunManagerJitter() ? 0 : 1;
    if (argc > 1 && std::strcmp(argv[1], "--manager") == 0) return RunManagerBench() ? 0 : 1;
    if (argc > 1 && std::strcmp(argv[1], "--apo") == 0) return RunApoBench() ? 0 : 1;
    SetVerdictMode(argc > 1 && std::strcmp(argv[1], "--verdict") == 0);
    bool ok = RunBlockAdapterBench();
    std::printf("\n");
    ok = RunTechProcessBench() && ok;
    std::printf("\n");
    ok = RunResampleBench() && ok;
    std::printf("\n");
    ok = RunChainBench() && ok;
    std::printf("\n");
    ok = RunPipeBench() && ok;
    std::printf("\n");
    ok = RunApoBench() && ok;
    if (VerdictMode()) {
        std::printf("\n");
        ok = RunManagerBench() && ok;
    }
    return ok ? 0 : 1;
}
