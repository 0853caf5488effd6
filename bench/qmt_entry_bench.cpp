// The audit library's cost as a session program sees it: the built libqmtaudit.so loaded with
// dlopen in private namespaces (its configuration there), each call of monitor_cmd timed alone.
// Needs root.
//
//   keystroke   one typed byte that ends no line                       p50, p99
//   enter       one typed line with every processor on, 0/10/100 rules p50, p99
//   output      one printed byte                                        p50, p99
//   megabyte    1 MB printed in 4 KB chunks until the agent's own UDP intake has made records
//               of all of it (the intake of vesk-fenwatch, linked in), or what it has after 2 s
// Each runs with the library logging at ERROR (as packaged) and at INFO.
//
// usage: qmt_entry_bench [WORD]   (only the rows whose name holds WORD)
#include "audit_sandbox.h"
#include "global_cfg.h"
#include "msg_queue.h"
#include "udp_intake.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;
const std::string screen = "root@probe-host:/etc# ";

double micros(clock_type::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

std::string percentiles(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    char line[128];
    std::snprintf(line, sizeof line, "p50 %8.2f us  p99 %8.2f us  (%zu calls)", t[t.size() / 2],
                  t[t.size() * 99 / 100], t.size());
    return line;
}

template <class Call> std::string timed(int calls, Call&& call) {
    std::vector<double> t;
    t.reserve(static_cast<size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        const auto start = clock_type::now();
        call(i);
        t.push_back(micros(clock_type::now() - start));
    }
    return percentiles(t);
}

audit_sandbox::setup session(const std::string& level, size_t rules) {
    audit_sandbox::setup s;
    s.config_files["qmt_config.json"] = audit_sandbox::switches(
        {{"ssh_jump", "yes"}, {"dangerous_cmd", "yes"}, {"ssh_consistent", "yes"}});
    std::vector<std::map<std::string, std::string>> list;
    for (size_t i = 0; i < rules; ++i) {
        std::string name = "rule";
        for (size_t n = i; n > 0 || name.size() == 4; n /= 26)
            name += static_cast<char>('a' + n % 26);
        list.push_back({{"cmd", name}, {"dir", i % 2 ? "/" : "/var"}, {"para", "rf"}});
    }
    s.config_files["all.json"] = audit_sandbox::rule_file(list);
    s.config_files["vesk_zlog.conf"] = "[rules]\nqmt." + level + " \"/tmp/qmt.log\"\n";
    s.env = audit_sandbox::local_session_env();
    s.prompt_file = "root@probe-host\n";
    s.udp_port = 9998; // the library sends to 9999, where the agent's intake may listen
    return s;
}

std::string only; // rows whose name holds this

void report(const char* name, const std::string& level, const audit_sandbox::setup& s,
            const std::function<std::string(audit_sandbox::context&)>& body) {
    if ((std::string(name) + " " + level).find(only) == std::string::npos)
        return;
    const auto r = audit_sandbox::run(s, body);
    std::printf("%-28s %-5s %s\n", name, level.c_str(), r.text.c_str());
    std::fflush(stdout);
}

std::string megabyte_to_the_agent(audit_sandbox::context& c) {
    global_cfg::Instance()->parse(KEY_UDP_PORT, "9999");
    auto* intake = new get_udp_msg; // lives until the child ends
    std::thread([intake] { intake->run(); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string chunk;
    for (int i = 0; chunk.size() < 4096; ++i)
        chunk += "output line " + std::to_string(i) + " of a long listing\n";
    chunk.resize(4096);
    const size_t total = 1u << 20;
    const auto start = clock_type::now();
    for (size_t sent = 0; sent < total; sent += chunk.size())
        c.monitor_cmd(chunk.c_str(), 0, "total48", 2);
    c.monitor_cmd(screen.c_str(), 0, screen.c_str(), 2); // the prompt: the rest is flushed
    const auto library_done = clock_type::now();
    size_t received = 0;
    const auto deadline = start + std::chrono::seconds(2); // what is missing then is lost
    while (received < total && clock_type::now() < deadline) {
        const msg_st m = msg_queue::instance()->org_pop();
        if (m.type == EV_QUEUE_EMPTY)
            std::this_thread::yield();
        else
            received += m.operation_len;
    }
    char line[160];
    std::snprintf(line, sizeof line, "library %.1f ms, records of %zu bytes at %.1f ms",
                  micros(library_done - start) / 1000, received,
                  micros(clock_type::now() - start) / 1000);
    return line;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        only = argv[1];
    if (::geteuid() != 0) {
        std::fprintf(stderr, "qmt_entry_bench: needs root to make private namespaces\n");
        return 77;
    }
    for (const std::string level : {"ERROR", "INFO"}) {
        report("keystroke", level, session(level, 0), [](audit_sandbox::context& c) {
            return timed(20000, [&](int) { c.monitor_cmd("l", 1, screen.c_str(), 1); });
        });
        for (size_t rules : {0, 10, 100}) {
            const std::string name = "enter, " + std::to_string(rules) + " rules";
            report(name.c_str(), level, session(level, rules), [](audit_sandbox::context& c) {
                const std::string line = "ls -l /tmp\r";
                return timed(2000, [&](int) {
                    c.monitor_cmd(line.data(), static_cast<unsigned>(line.size()), screen.c_str(),
                                  1);
                });
            });
        }
        report("output byte", level, session(level, 0), [](audit_sandbox::context& c) {
            return timed(20000, [&](int) { c.monitor_cmd("x", 0, "total48", 2); });
        });
        report("1 MB output to the agent", level, session(level, 0), megabyte_to_the_agent);
    }
    return 0;
}
