// Raw events through PROCESS_MSG (run_msg_factory on its own thread, as the agent runs it): records
// pushed onto the origin list, event lines taken off the destination list. Every event reads the
// agent's address from the configuration file (one de.sh run) and is logged as the agent logs it
// (the package's DEBUG level, to a file on tmpfs). Needs root: enters a private mount namespace
// with the package's files installed and the demo configuration stored.
//   burst/N   N records pushed at once: items_per_second is event lines per second; latency from
//             push to arrival (median_ms, p90_ms) includes the wait behind earlier records.
//   single    one record at a time, the next pushed when the line of the last has arrived: the
//             latency of one event on an idle worker.
// The events are watched-path changes (output code 34), which no switch filters.
#include "../agent/tests/config_sandbox.h"
#include "global_cfg.h"
#include "main.h"
#include "msg_queue.h"
#include "vesk_log.h"
#include "workers.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

msg_st event(size_t seq) {
    msg_st m;
    std::memset(&m, 0, sizeof m);
    m.type = EV_WATCHED_PATH;
    std::snprintf(m.operation_result, sizeof m.operation_result, "/etc/bench %zu", seq);
    return m;
}

// The sequence number at the end of an event line.
size_t seq_of(const std::string& line) {
    return std::stoul(line.substr(line.rfind(' ') + 1));
}

// Takes lines off the destination list until `count` have arrived; records each arrival time.
void collect(size_t count, std::vector<clock_type::time_point>& arrived) {
    msg_queue* q = msg_queue::instance();
    for (size_t got = 0; got < count;) {
        const dst_msg d = q->dest_pop();
        if (d.type == EV_QUEUE_EMPTY) {
            ::usleep(50);
            continue;
        }
        arrived[seq_of(d.buf)] = clock_type::now();
        ++got;
    }
}

void report(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["p90_ms"] = ms.empty() ? 0 : ms[ms.size() * 9 / 10];
}

void BM_burst(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<double> ms;
    std::vector<clock_type::time_point> pushed(n), arrived(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            msg_st m = event(i);
            pushed[i] = clock_type::now();
            if (msg_queue::instance()->org_push(m) != 0) {
                state.SkipWithError("origin list full");
            }
        }
        collect(n, arrived);
        for (size_t i = 0; i < n; ++i) {
            ms.push_back(std::chrono::duration<double, std::milli>(arrived[i] - pushed[i]).count());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    report(state, ms);
}

void BM_single(benchmark::State& state) {
    std::vector<double> ms;
    std::vector<clock_type::time_point> arrived(1);
    for (auto _ : state) {
        msg_st m = event(0);
        const auto t0 = clock_type::now();
        msg_queue::instance()->org_push(m);
        collect(1, arrived);
        ms.push_back(std::chrono::duration<double, std::milli>(arrived[0] - t0).count());
    }
    state.SetItemsProcessed(state.iterations());
    report(state, ms);
}

BENCHMARK(BM_burst)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_single)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const std::string why = config_sandbox::enter_once();
    if (!why.empty()) {
        std::fprintf(stderr, "pipeline_bench: %s\n", why.c_str());
        return 77;
    }
    const std::string demo = config_sandbox::read_file(config_sandbox::source_dir() +
                                                       "/packaging/demo/vesk_config.plain");
    if (demo.empty() || config_sandbox::store_config(demo) != 0) {
        std::fprintf(stderr, "pipeline_bench: cannot store the demo configuration\n");
        return 1;
    }
    config_sandbox::write_file("/run/bench_zlog.conf",
                               "[rules]\nvesk_nqx.DEBUG \"/run/bench_vesk_nqx.log\"\n");
    vesk_log::init("/run/bench_zlog.conf", "vesk_nqx");
    pthread_mutex_init(&conlock, nullptr);
    msg_queue::instance();
    pthread_t worker;
    if (pthread_create(&worker, nullptr, run_msg_factory, nullptr) != 0) {
        std::fprintf(stderr, "pipeline_bench: cannot start PROCESS_MSG\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The worker never returns; the process ends under it, as the agent does.
    ::_exit(0);
}
