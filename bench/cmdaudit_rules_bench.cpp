// The dangerous-command judgement of one typed line against 100 rules that all miss it (every
// rule walked, the worst case for a line that passes), on a typical 40-byte line: with logging off,
// and with the judgement's INFO lines written to a log file as the library does by default.
//   build/bench/cmdaudit_rules_bench --benchmark_repetitions=20 --benchmark_report_aggregates_only
#include "command_rules.h"
#include "vesk_log.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// 100 rules of the usual kinds: commands anywhere, commands under a few directories, some with
// para letters; none matches the line below in its directory.
qmt_rules::rule_list hundred_rules() {
    const char* cmds[] = {"rm",    "mkfs",  "dd",     "shutdown", "reboot",  "halt",     "init",
                          "chmod", "chown", "passwd", "useradd",  "userdel", "iptables", "kill",
                          "mv",    "fdisk", "parted", "mount",    "umount",  "crontab"};
    const char* dirs[] = {"/", "/etc", "/boot", "/usr/lib", "/var/lib/mysql"};
    const char* paras[] = {"", "", "rf", "f", "9"};
    qmt_rules::rule_list rules;
    for (int i = 0; i < 100; ++i)
        rules.push_back({{"NO", std::to_string(i)},
                         {"cmd", cmds[i % 20]},
                         {"dir", dirs[i % 5]},
                         {"para", i % 20 == 0 ? "rf" : paras[(i / 5) % 5]},
                         {"username", "all"}});
    return rules;
}

const std::string line = "cd /var/log && tail -n 1000 messages.txt"; // 40 bytes
const std::string dir = "/home/alice/projects/probe";

void BM_DangerousRules100(benchmark::State& state) {
    const bool logging = state.range(0) != 0;
    char dir_template[] = "/tmp/cmdaudit_rules_bench.XXXXXX";
    std::string log_dir;
    if (logging) {
        if (::mkdtemp(dir_template) == nullptr) {
            state.SkipWithError("mkdtemp failed");
            return;
        }
        log_dir = dir_template;
        std::ofstream(log_dir + "/zlog.conf")
            << "[rules]\nqmt.INFO \"" << log_dir << "/qmt.log\"\n";
        vesk_log::init(log_dir + "/zlog.conf", "qmt");
    }
    const qmt_rules::dangerous_rules rules(hundred_rules());
    for (auto _ : state)
        benchmark::DoNotOptimize(rules.matches(line, dir));
    if (logging) {
        vesk_log::fini();
        std::remove((log_dir + "/qmt.log").c_str());
        std::remove((log_dir + "/zlog.conf").c_str());
        ::rmdir(log_dir.c_str());
    }
    state.SetLabel(logging ? "INFO lines to a file" : "logging off");
}
BENCHMARK(BM_DangerousRules100)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Building the rule set (what a rule reload costs).
void BM_CompileRules100(benchmark::State& state) {
    const auto rules = hundred_rules();
    for (auto _ : state)
        benchmark::DoNotOptimize(qmt_rules::dangerous_rules(rules));
}
BENCHMARK(BM_CompileRules100)->Unit(benchmark::kMicrosecond);

// The two ssh judgements of a line (the session user's expression is built per line).
void BM_SshJudgements(benchmark::State& state) {
    const std::string ssh = state.range(0) ? "ssh alice@10.1.2.3 -p 2222 uptime" : line;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qmt_rules::is_ssh_jump(ssh));
        benchmark::DoNotOptimize(qmt_rules::is_ssh_to_other_user(ssh, "alice"));
    }
    state.SetLabel(state.range(0) ? "an ssh line" : "another line");
}
BENCHMARK(BM_SshJudgements)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
