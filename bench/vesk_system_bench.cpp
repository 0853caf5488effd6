// Commands per second of vesk_system("true"), the agent's way of running a fixed script line.
#include "common.h"

#include <benchmark/benchmark.h>

namespace {

void BM_vesk_system_true(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(vesk_system("true"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_vesk_system_true)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
