// The engine benchmark: time and heap allocations per audio period through
// the block adapter, technology-process wrappers, the delay, the downmix, the
// resample chain, whole processing chains, the crossfade, a meter, the
// capture pipe's marshallers and APO periods. Exits non-zero when a
// configuration could not run or allocated in its steady state.

#include <cstdio>

#include "tests/bench/BenchSupport.h"

int main() {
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
