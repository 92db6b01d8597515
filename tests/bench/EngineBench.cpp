// The engine benchmark: time, allocations and blocking waits per audio
// period through the block adapter, technology-process wrappers, the delay,
// the downmix, the resample chain, whole processing chains, the crossfade, a
// meter, the capture pipe's marshallers and APO periods. Exits non-zero when a
// configuration could not run, or allocated or blocked in its steady state.
// With --verdict it runs a few periods per row and only the counts matter
// (the CTest entry bench.SteadyState).

#include <cstdio>
#include <cstring>

#include "tests/bench/BenchSupport.h"

int main(int argc, char** argv) {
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
    return ok ? 0 : 1;
}
