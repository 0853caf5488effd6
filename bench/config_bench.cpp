// Cost of the configuration's two hot paths, inside a private mount namespace (needs root):
//   de_sh        one run of /usr/share/nqx/de.sh into a fresh plain copy, as get_dst_line does
//                for every event line; the counter median_ms is the median of single runs.
//   sh_floor     /bin/sh doing nothing: what any script costs at least.
//   load_config  one whole load of the store (decryption, parse, removal); items_per_second is
//                loads per second.
// The stored configuration is the demo's.
#include "../agent/tests/config_sandbox.h"
#include "command_runner.h"
#include "global_cfg.h"
#include "vesk_paths.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

void BM_de_sh(benchmark::State& state) {
    std::vector<double> ms;
    const std::string plain = vesk_paths::plain_config;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ::unlink(plain.c_str());
        const int fd = ::open(plain.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        const run_result r = vesk_run({vesk_paths::decrypt_script, plain});
        ::close(fd);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        if (r.status != 0) {
            state.SkipWithError("de.sh failed");
        }
    }
    ::unlink(plain.c_str());
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["p90_ms"] = ms.empty() ? 0 : ms[ms.size() * 9 / 10];
}

// The floor under de_sh: starting /bin/sh that does nothing.
void BM_sh_floor(benchmark::State& state) {
    for (auto _ : state) {
        vesk_run({"/bin/sh", "-c", ":"});
    }
}

void BM_load_config(benchmark::State& state) {
    global_cfg store;
    for (auto _ : state) {
        store.load_config();
    }
    state.SetItemsProcessed(state.iterations());
    if (store.get_cfg().mser_ip.device_num.empty()) {
        state.SkipWithError("the demo configuration did not load");
    }
}

BENCHMARK(BM_de_sh)->Unit(benchmark::kMillisecond)->Iterations(500);
BENCHMARK(BM_sh_floor)->Unit(benchmark::kMillisecond)->Iterations(500)->UseRealTime();
BENCHMARK(BM_load_config)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const std::string why = config_sandbox::enter_once();
    if (!why.empty()) {
        std::fprintf(stderr, "config_bench: %s\n", why.c_str());
        return 77;
    }
    const std::string demo = config_sandbox::read_file(config_sandbox::source_dir() +
                                                       "/packaging/demo/vesk_config.plain");
    if (demo.empty() || config_sandbox::store_config(demo) != 0) {
        std::fprintf(stderr, "config_bench: cannot store the demo configuration\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
